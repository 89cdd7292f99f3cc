/*
 * Checks the exact bytes BuildCommand writes for a code, a channel index and a set of
 * CommandValues. A test adjusts SampleValues, lets Build run the call into a Built, and hands that
 * to ExpectFrame or ExpectRefused. A frame here is FA FB, the code, a count of data bytes, the
 * data and 00 00 FC FD, with addresses and ports high byte first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/CommandFrame.h"
#include "recording_output.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using quillet::test::BytesFromHex;

// The page's start values, with the few values the worked frames change.
CommandValues SampleValues() {
    CommandValues v;
    v.deviceIp = 0xC0A801C8;  // 192.168.1.200
    v.mask = 0xFFFFFF00;
    v.gateway = 0xC0A80101;
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        v.localPort[i] = 10001 + i;
        v.remotePort[i] = 10001 + i;
        v.remoteIp[i] = 0xC0A801DE;  // 192.168.1.222
    }
    // In the frame this becomes 4 + 0x20 = 0x24, which needs paritySel and stopSel, not set here,
    // to be 0.
    v.baudCode[1] = 4;  // channel 2: 9600, 8 data bits, no parity, 1 stop bit
    v.dataSel[1] = 1;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::copy(mac, mac + 6, v.macToSet);
    return v;
}

struct Built {
    bool ok;
    uint8_t buf[CMD_BUF_SIZE];
    int32_t len;
    QString message;
    RecordingOutput out;
};

void Build(Built& b, int code, unsigned channel, const CommandValues& v) {
    // Junk in the buffer and a length of -5 show when BuildCommand leaves either untouched. The
    // message is not reset, so a caller can plant a text in it first.
    std::fill(std::begin(b.buf), std::end(b.buf), 0xEE);
    b.len = -5;
    b.ok = BuildCommand(code, channel, v, b.buf, b.len, b.message, b.out);
}

void ExpectFrame(const Built& b, const Bytes& frame) {
    // A failed ASSERT leaves only this helper, not the calling test. It has to come before the
    // vectors below, which cannot be built from a negative len.
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.len, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(Bytes(b.buf, b.buf + b.len), frame);
    // Everything after the frame is wiped.
    EXPECT_EQ(Bytes(b.buf + b.len, b.buf + CMD_BUF_SIZE), Bytes(CMD_BUF_SIZE - b.len, 0));
    EXPECT_TRUE(b.out.events.empty());
}

// A refusal still leaves FA FB at the front of the wiped buffer, so the false result and len 0
// mark it, not the first bytes.
void ExpectRefused(const Built& b) {
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.len, 0);
    Bytes wiped(CMD_BUF_SIZE, 0);
    wiped[0] = 0xFA;
    wiped[1] = 0xFB;
    EXPECT_EQ(Bytes(b.buf, b.buf + CMD_BUF_SIZE), wiped);
}

struct FrameCase {
    const char* name;
    int code;
    // Counted from 0, while the frame carries channel + 1: index 7 is sent as 08.
    unsigned channel;
    Bytes frame;
};

TEST(BuildCommand, WorkedFrames) {
    const FrameCase cases[] = {
        {"query configuration", 18, 0, BytesFromHex("FA FB 12 01 5C 00 00 FC FD")},
        {"confirm configuration", 17, 0, BytesFromHex("FA FB 11 01 5C 00 00 FC FD")},
        {"query MAC", 65, 0, BytesFromHex("FA FB 41 01 06 00 00 FC FD")},
        {"device IP settings", 1, 0,
         BytesFromHex("FA FB 01 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD")},
        {"channel 1 local port 10001", 2, 0, BytesFromHex("FA FB 02 03 01 27 11 00 00 FC FD")},
        {"channel 8 remote port 10008", 3, 7, BytesFromHex("FA FB 03 03 08 27 18 00 00 FC FD")},
        {"channel 3 remote IP 192.168.1.222", 5, 2,
         BytesFromHex("FA FB 05 05 03 C0 A8 01 DE 00 00 FC FD")},
        {"channel 2 serial 9600 8N1", 4, 1, BytesFromHex("FA FB 04 02 02 24 00 00 FC FD")},
        {"set MAC 50-6B-02-0D-A1-F3", 67, 0,
         BytesFromHex("FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD")},
    };
    const CommandValues v = SampleValues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        Build(b, c.code, c.channel, v);
        ExpectFrame(b, c.frame);
    }
}

TEST(BuildCommand, PortsTakeTheirLowSixteenBitsWithoutRangeCheck) {
    CommandValues v = SampleValues();
    // 70000 is 0x11170; its low sixteen bits 0x1170 go out as 11 70, which is port 4464.
    v.localPort[3] = 70000;
    v.remotePort[3] = 0;
    Built b;
    Build(b, 2, 3, v);
    ExpectFrame(b, BytesFromHex("FA FB 02 03 04 11 70 00 00 FC FD"));
    Built r;
    Build(r, 3, 3, v);
    ExpectFrame(r, BytesFromHex("FA FB 03 03 04 00 00 00 00 FC FD"));
}

TEST(BuildCommand, SerialSettingsOfEvenParityUseBitSeven) {
    CommandValues v = SampleValues();
    // 8 + 0x10 for stopSel 1 + 0x20 for dataSel 1 + 0x80 for paritySel 2 in the top two bits gives
    // 0xB8.
    v.baudCode[7] = 8;
    v.dataSel[7] = 1;
    v.paritySel[7] = 2;
    v.stopSel[7] = 1;
    Built b;
    Build(b, 4, 7, v);
    ExpectFrame(b, BytesFromHex("FA FB 04 02 08 B8 00 00 FC FD"));
}

TEST(BuildCommand, ChannelAboveSevenBuildsNothingAndSaysNothing) {
    const CommandValues v = SampleValues();
    for (int code : {2, 3, 4, 5}) {
        for (unsigned channel : {8u, 9u, 0xFFFFFFFFu}) {
            // The sum is unsigned and wraps for 0xFFFFFFFF, so code 2 is traced as 208, 209 and
            // 199.
            SCOPED_TRACE(code * 100 + channel);
            Built b;
            b.message = "before";
            Build(b, code, channel, v);
            ExpectRefused(b);
            EXPECT_TRUE(b.out.events.empty());
            EXPECT_EQ(b.message, "before");
        }
    }
    // Codes without a channel ignore the index.
    Built q;
    Build(q, 18, 8, v);
    ExpectFrame(q, BytesFromHex("FA FB 12 01 5C 00 00 FC FD"));
}

TEST(BuildCommand, UnknownCodeShowsTheCodeError) {
    const CommandValues v = SampleValues();
    // 0, 6, 16, 19, 66 and 68 border the codes that WorkedFrames builds, so a range check off by
    // one shows here.
    for (int code : {7, 0, 6, 16, 19, 66, 68, -3, 256}) {
        SCOPED_TRACE(code);
        Built b;
        Build(b, code, 0, v);
        ExpectRefused(b);
        const QString expected = QString::fromUtf8("下发命令码出错code=%1.\r\n").arg(code);
        EXPECT_EQ(b.message, expected);
        ASSERT_EQ(b.out.events.size(), 1u);
        EXPECT_EQ(b.out.events[0], StatusEvent(expected.toUtf8().constData()));
    }
}

TEST(BuildCommand, RefusedBuildWipesThePreviousFrame) {
    const CommandValues v = SampleValues();
    Built b;
    Build(b, 1, 0, v);
    ASSERT_TRUE(b.ok);
    // Called directly, because Build would fill the buffer with 0xEE and the 20-byte frame would
    // be gone before the refusal.
    b.ok = BuildCommand(2, 8, v, b.buf, b.len, b.message, b.out);
    ExpectRefused(b);
}

}  // namespace
