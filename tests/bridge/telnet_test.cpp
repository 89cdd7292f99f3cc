// The RFC 2217 endpoint's Telnet layer, byte for byte: escaping, negotiation and
// subnegotiations cut anywhere between reads.

#include "bridge/Telnet.h"

#include <gtest/gtest.h>

#include "bridge/Endpoint.h"

namespace {

using bridge::TelnetPiece;
using bridge::TelnetServer;

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(text);
}

struct Decoded {
    std::vector<TelnetPiece> pieces;
    QByteArray reply;
};

// Fed in pieces of `step` bytes, as reads may cut it.
Decoded Decode(TelnetServer& t, const QByteArray& in, int step) {
    Decoded d;
    for (qsizetype i = 0; i < in.size(); i += step)
        t.Decode(in.constData() + i, std::min<qsizetype>(step, in.size() - i), d.pieces, d.reply);
    return d;
}

TEST(TelnetTest, GreetingAsksForBinaryAndNoGoAhead) {
    EXPECT_EQ(TelnetServer::Greeting(), Hex("FFFB00 FFFD00 FFFB03 FFFD03"));
}

TEST(TelnetTest, DoubledIacIsOneDataByteWhereverTheReadsAreCut) {
    for (int step = 1; step <= 4; ++step) {
        TelnetServer t;
        const Decoded d = Decode(t, Hex("41FFFF42FFFFFFFF43"), step);
        ASSERT_EQ(d.pieces.size(), 1u) << step;
        EXPECT_EQ(d.pieces[0].bytes, Hex("41FF42FFFF43")) << step;
        EXPECT_TRUE(d.reply.isEmpty());
    }
}

TEST(TelnetTest, EncodeDoublesEveryIac) {
    TelnetServer t;
    QByteArray out;
    const QByteArray in = Hex("FF00FFFF0D0A");
    t.Encode(in.constData(), in.size(), out);
    EXPECT_EQ(out, Hex("FFFF00FFFFFFFF0D0A"));
}

TEST(TelnetTest, SubnegotiationsComeInOrderWithTheData) {
    for (int step = 1; step <= 5; ++step) {
        TelnetServer t;
        // "ab", SET-BAUDRATE 115200, "c", SET-BAUDRATE 0x0000FFFF (IAC doubled inside), "d".
        const Decoded d =
            Decode(t, Hex("6162 FFFA2C010001C200FFF0 63 FFFA2C010000FFFFFFFFFFF0 64"), step);
        ASSERT_EQ(d.pieces.size(), 5u) << step;
        EXPECT_EQ(d.pieces[0].bytes, QByteArray("ab"));
        EXPECT_TRUE(d.pieces[1].subnegotiation);
        EXPECT_EQ(d.pieces[1].command, 1);
        EXPECT_EQ(d.pieces[1].bytes, Hex("0001C200"));
        EXPECT_EQ(d.pieces[2].bytes, QByteArray("c"));
        EXPECT_EQ(d.pieces[3].bytes, Hex("0000FFFF"));
        EXPECT_EQ(d.pieces[4].bytes, QByteArray("d"));
    }
}

TEST(TelnetTest, NegotiationIsAnsweredOnceAndNeverLoops) {
    struct Case {
        const char* in;
        const char* reply;
    };
    const Case cases[] = {
        {"FFFB2C", "FFFD2C"},        // WILL COM-PORT: DO
        {"FFFB2CFFFB2C", "FFFD2C"},  // again: already on, no answer
        {"FFFD2C", "FFFB2C"},        // DO COM-PORT: WILL
        {"FFFD00FFFB00", ""},        // answers to the greeting
        {"FFFD01", "FFFC01"},        // DO ECHO: WONT
        {"FFFB18", "FFFE18"},        // WILL TERMINAL-TYPE: DONT
        {"FFFC00", ""},              // WONT BINARY in answer to the greeting: off, no word
    };
    for (const Case& c : cases) {
        TelnetServer t;
        const Decoded d = Decode(t, Hex(c.in), 1);
        EXPECT_EQ(d.reply, Hex(c.reply)) << c.in;
        EXPECT_TRUE(d.pieces.empty()) << c.in;
    }
}

TEST(TelnetTest, OutsideBinaryModeCrNulIsCr) {
    TelnetServer t;
    Decoded d = Decode(t, Hex("FFFC00 410D00420D0A"), 1);  // the client refuses binary
    ASSERT_EQ(d.pieces.size(), 1u);
    EXPECT_EQ(d.pieces[0].bytes, Hex("410D420D0A"));
    TelnetServer u;
    Decode(u, Hex("FFFE00"), 1);  // and wants none from the server
    QByteArray out;
    const QByteArray in = Hex("0DFF");
    u.Encode(in.constData(), in.size(), out);
    EXPECT_EQ(out, Hex("0D00FFFF"));
}

TEST(TelnetTest, AnswersEscapeTheirValue) {
    EXPECT_EQ(TelnetServer::ComPortAnswer(1, Hex("0000FFFF")), Hex("FFFA2C650000FFFFFFFFFFF0"));
}

TEST(SettingsTest, RequestsOnTheSettingsByte) {
    using F = bridge::SettingsRequest::Field;
    struct Case {
        F field;
        uint32_t value;
        uint8_t stop;
        int expected;  // -1: the device cannot take it
    };
    // 0x24: 9600 8N1.
    const Case cases[] = {
        {F::Baud, 115200, 1, 0x28}, {F::Baud, 230400, 1, -1},     {F::Baud, 0, 1, 0x24},
        {F::DataBits, 7, 1, 0x04},  {F::DataBits, 5, 1, -1},      {F::Parity, 3, 1, 0xA4},
        {F::Parity, 2, 1, 0x64},    {F::Parity, 4, 1, -1},        {F::StopBits, 2, 1, 0x34},
        {F::StopBits, 3, 1, -1},    {F::PtyLine, 57600, 2, 0x37}, {F::PtyLine, 460800, 1, -1},
    };
    for (const Case& c : cases) {
        bridge::SettingsRequest r;
        r.field = c.field;
        r.value = c.value;
        r.stopBits = c.stop;
        const auto got = bridge::Apply(0x24, r);
        if (c.expected < 0)
            EXPECT_FALSE(got.has_value()) << c.value;
        else
            EXPECT_EQ(got.value_or(0), c.expected) << c.value;
    }
}

}  // namespace
