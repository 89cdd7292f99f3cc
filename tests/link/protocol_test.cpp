// The protocol's facts as every program reads them: which reply answers which command, when a
// reply confirms a command, and the baud rates behind the codes.

#include "link/Protocol.h"

#include <gtest/gtest.h>

#include "link/CommandFrame.h"
#include "support/hex.h"

namespace {

using quillet::test::BytesFromHex;

TEST(Protocol, EachCommandHasItsReply) {
    const struct {
        int command;
        int reply;
    } cases[] = {
        {1, 33},  {2, 34}, {3, 35}, {4, 36}, {5, 37}, {17, 49}, {18, 50}, {65, 66},
        {67, 68}, {0, 0},  {6, 0},  {7, 0},  {33, 0}, {66, 0},  {119, 0}, {-1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(ReplyCodeFor(c.command), c.reply);
    }
}

TEST(Protocol, AReplyConfirmsItsCommand) {
    const struct {
        const char* command;
        const char* reply;
        bool confirms;
    } cases[] = {
        // A change is echoed with its length byte and payload.
        {"FAFB0203 012711 0000FCFD", "FAFB2203 012711 0000FCFD", true},
        {"FAFB0203 012711 0000FCFD", "FAFB2203 012711 12345678", true},  // trailer not examined
        {"FAFB0203 012711 0000FCFD", "FAFB2203 012712 0000FCFD", false},
        {"FAFB0203 012711 0000FCFD", "FAFB2203 022711 0000FCFD", false},
        {"FAFB0203 012711 0000FCFD", "FAFB2303 012711 0000FCFD", false},
        {"FAFB0303 085000 0000FCFD", "FAFB2303 085000 0000FCFD", true},
        {"FAFB0402 02A8 0000FCFD", "FAFB2402 02A8 0000FCFD", true},
        {"FAFB0402 02A8 0000FCFD", "FAFB2402 0224 0000FCFD", false},
        {"FAFB0505 03C0A801DE 0000FCFD", "FAFB2505 03C0A801DE 0000FCFD", true},
        {"FAFB010C C0A801C8FFFFFF00C0A80101 0000FCFD", "FAFB210C C0A801C8FFFFFF00C0A80101 0000FCFD",
         true},
        {"FAFB010C C0A801C8FFFFFF00C0A80101 0000FCFD", "FAFB210C C0A801C8FFFFFF00C0A80102 0000FCFD",
         false},
        // A MAC is confirmed when the device took it.
        {"FAFB4306 506B020DA1F3 0000FCFD", "FAFB4401 45 0000FCFD", true},
        {"FAFB4306 506B020DA1F3 0000FCFD", "FAFB4401 46 0000FCFD", false},
        // Queries and the confirmation: their reply, whatever it holds.
        {"FAFB4101 06 0000FCFD", "FAFB4206 000000000000 0000FCFD", true},
        {"FAFB1201 5C 0000FCFD", "FAFB3248 00", true},
        {"FAFB1201 5C 0000FCFD", "FAFB3148 00", false},
        {"FAFB1101 5C 0000FCFD", "FAFB315C 00", true},
        {"FAFB1101 5C 0000FCFD", "FAFBE200 0000FCFD", false},
        {"FAFB0701 00 0000FCFD", "FAFB2701 00 0000FCFD", false},  // no command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " / " + c.reply);
        auto reply = BytesFromHex(c.reply);
        reply.resize(100);
        EXPECT_EQ(ReplyConfirms(BytesFromHex(c.command).data(), reply.data()), c.confirms);
    }
}

TEST(Protocol, OneBaudTable) {
    const int32_t rates[16] = {-1,     1200, 2400, 4800, 9600, 19200, 38400, 57600,
                               115200, -1,   -1,   -1,   -1,   -1,    -1,    -1};
    for (unsigned code = 0; code < 16; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(BaudRateOfCode(code), rates[code]);
        if (rates[code] > 0) {
            EXPECT_EQ(BaudCodeOfRate(rates[code]), static_cast<int>(code));
        }
    }
    for (int64_t rate : {0LL, -1LL, 9601LL, 230400LL, 0x100000000LL + 9600})
        EXPECT_EQ(BaudCodeOfRate(rate), 0) << rate;
}

TEST(Protocol, ConfigBlocksTellTheirChannels) {
    EXPECT_EQ(ConfigBlockChannels(BytesFromHex("FAFB325C").data()), 8);
    EXPECT_EQ(ConfigBlockChannels(BytesFromHex("FAFB3148").data()), 3);
}

TEST(EncodeCommand, BuildsWithoutTellingAnyone) {
    CommandValues values;
    uint8_t buf[CMD_BUF_SIZE];
    int32_t len = -1;
    ASSERT_TRUE(EncodeCommand(CMD_QUERY_CONFIG, 0, values, buf, len));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), BytesFromHex("FAFB1201 5C 0000FCFD"));
    values.localPort[7] = 70000;
    ASSERT_TRUE(EncodeCommand(CMD_SET_LOCAL_PORT, 7, values, buf, len));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), BytesFromHex("FAFB0203 081170 0000FCFD"));
    for (const auto& [code, channel] : {std::pair{7, 0u}, std::pair{int{CMD_SET_SERIAL}, 8u}}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(EncodeCommand(code, channel, values, buf, len));
        EXPECT_EQ(len, 0);
        EXPECT_EQ(buf[0], 0xFA);
        EXPECT_EQ(buf[1], 0xFB);
        EXPECT_EQ(buf[2], 0);
    }
}

}  // namespace
