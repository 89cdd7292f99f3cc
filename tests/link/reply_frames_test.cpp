// The reply assembler's frame layer: bytes in, whole frames out, and each frame decoded into a
// record, with no page around it.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/ReplyAssembler.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;
using quillet::test::BytesFromHex;

struct Got {
    Bytes bytes;
    int pass;
    bool operator==(const Got&) const = default;
};

std::vector<Got> Frames(const ReplyFrames& frames) {
    std::vector<Got> out;
    for (const ReplyFrame f : frames) out.push_back({Bytes(f.bytes, f.bytes + f.size), f.pass});
    return out;
}

ReplyFrames Take(ReplyAssembler& assembler, const Bytes& read) {
    return assembler.Take(read.data(), static_cast<int32_t>(read.size()));
}

TEST(ReplyFrames, FramesComeOutWholeAndInOrder) {
    ReplyAssembler a;
    const ReplyFrames frames =
        Take(a, BytesFromHex("0013FA FAFB2203 032711 0000FCFD FAFB2303 010050 0000FCFD FAFB"));
    EXPECT_EQ(Frames(frames), (std::vector<Got>{{BytesFromHex("FAFB2203 032711 0000FCFD"), 0},
                                                {BytesFromHex("FAFB2303 010050 0000FCFD"), 0}}));
    EXPECT_EQ(frames.passes(), 1);
    EXPECT_EQ(a.m_nHeld, 2) << "the start of the next frame waits";
}

TEST(ReplyFrames, AFrameSplitOverReadsComesOutOnceWhole) {
    ReplyAssembler a;
    const ReplyFrames first = Take(a, BytesFromHex("FAFB7901 00"));
    EXPECT_EQ(first.size(), 0);
    EXPECT_EQ(first.passes(), 0) << "fewer than 8 bytes held";
    const ReplyFrames second = Take(a, BytesFromHex("0000FCFD"));
    EXPECT_EQ(Frames(second), (std::vector<Got>{{BytesFromHex("FAFB7901 00 0000FCFD"), 0}}));
    EXPECT_EQ(a.m_nHeld, 0);
}

TEST(ReplyFrames, ALongReadGoesInPiecesEachWithItsPass) {
    ReplyAssembler a;
    const Bytes ack = BytesFromHex("FAFB7901 00 0000FCFD");
    Bytes first = ack;
    first.resize(200, 0x00);  // 191 bytes of garbage stay held behind the frame
    ASSERT_EQ(Take(a, first).size(), 1);
    ASSERT_EQ(a.m_nHeld, 191);

    Bytes second;
    for (int i = 0; i < 22; ++i) second.insert(second.end(), ack.begin(), ack.end());
    second.resize(200, 0x00);
    const ReplyFrames frames = Take(a, second);
    // 9 bytes fit behind the 191 held: a pass finds the first frame, a second pass the rest.
    EXPECT_EQ(frames.passes(), 2);
    ASSERT_EQ(frames.size(), 22);
    EXPECT_EQ(frames[0].pass, 0);
    for (int i = 1; i < 22; ++i) EXPECT_EQ(frames[i].pass, 1) << i;
    for (const ReplyFrame f : frames) EXPECT_EQ(Bytes(f.bytes, f.bytes + f.size), ack);
}

TEST(ReplyFrames, FramesOutliveTheAssemblersNextRead) {
    ReplyAssembler a;
    const ReplyFrames frames = Take(a, BytesFromHex("FAFB2203 032711 0000FCFD"));
    Take(a, BytesFromHex("FAFB2303 010050 0000FCFD"));
    a.Reset();
    EXPECT_EQ(Frames(frames), (std::vector<Got>{{BytesFromHex("FAFB2203 032711 0000FCFD"), 0}}));
}

TEST(ReplyFrames, ReadsOutOfRangeTakeNothing) {
    ReplyAssembler a;
    Take(a, BytesFromHex("FAFB22"));
    uint8_t area[RECV_AREA_SIZE];
    std::memset(area, 0xFA, sizeof area);
    for (int32_t count : {-1, 201, INT32_MIN}) {
        const ReplyFrames frames = a.Take(area, count);
        EXPECT_EQ(frames.size(), 0);
        EXPECT_EQ(frames.passes(), 0);
        EXPECT_EQ(a.m_nHeld, 3);
    }
}

TEST(ApplyReply, EachReplyFillsTheRecordAndSaysWhatItDid) {
    using E = ReplyEffect;
    const struct {
        const char* frame;
        E::Log log;
        bool message;
        E::Status status;
        bool mac;
        int noticeKind;  // -1: no notice
        int channel;
    } cases[] = {
        {"FAFB2203 0310E1 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false, 0, 3},
        {"FAFB2303 010050 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false, 1, 1},
        {"FAFB2505 080A000007 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false, 2, 8},
        {"FAFB2402 02A8 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false, 3, 2},
        {"FAFB2402 0200 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false, -1, 0},
        {"FAFB2203 0910E1 0000FCFD", E::LOG_REPLY, false, E::STATUS_NONE, false, -1, 0},
        {"FAFB210C 0A000005FF0000000A000001 0000FCFD", E::LOG_REPLY, true, E::STATUS_NONE, false,
         -1, 0},
        {"FAFB4206 506B020DA1F3 0000FCFD", E::LOG_NONE, false, E::STATUS_NONE, true, -1, 0},
        {"FAFB4401 45 0000FCFD", E::LOG_NONE, false, E::STATUS_MAC_SET, false, -1, 0},
        {"FAFB4401 00 0000FCFD", E::LOG_NONE, false, E::STATUS_MAC_NOT_SET, false, -1, 0},
        {"FAFBE200 0000FCFD", E::LOG_NONE, false, E::STATUS_DEVICE_FAILED, false, -1, 0},
        {"FAFB7901 00 0000FCFD", E::LOG_NONE, false, E::STATUS_NONE, false, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        Bytes bytes = BytesFromHex(c.frame);
        DeviceConfig live;
        const E e = ApplyReply({bytes.data(), static_cast<int32_t>(bytes.size()), 0}, live);
        EXPECT_EQ(e.log, c.log);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.macChanged, c.mac);
        EXPECT_EQ(e.notice, c.noticeKind >= 0);
        if (c.noticeKind >= 0) {
            EXPECT_EQ(e.noticeKind, c.noticeKind);
            EXPECT_EQ(e.channel, c.channel);
        }
    }
    // What the record took.
    DeviceConfig live;
    for (const char* frame : {"FAFB2203 0310E1 0000FCFD", "FAFB2402 02A8 0000FCFD",
                              "FAFB4206 506B020DA1F3 0000FCFD", "FAFB2203 0910E1 0000FCFD"}) {
        Bytes bytes = BytesFromHex(frame);
        ApplyReply({bytes.data(), static_cast<int32_t>(bytes.size()), 0}, live);
    }
    DeviceConfig expected;
    expected.localPort[2] = 4321;
    expected.baudRate[1] = 115200;
    expected.dataBits[1] = 8;
    expected.parity[1] = 2;
    expected.stopBits[1] = 1;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::memcpy(expected.mac, mac, 6);
    EXPECT_EQ(live, expected);
}

TEST(ApplyReply, AConfigurationBlockIsAReport) {
    Bytes block = BytesFromHex("FAFB325C C0A801C8");
    block.resize(CONFIG_BLOCK_FULL_SIZE, 0);
    DeviceConfig live;
    const ReplyEffect e = ApplyReply({block.data(), CONFIG_BLOCK_FULL_SIZE, 0}, live);
    EXPECT_EQ(e.log, ReplyEffect::LOG_REPORT);
    EXPECT_FALSE(e.message);
    EXPECT_FALSE(e.notice);
    EXPECT_EQ(live.deviceIp, 0xC0A801C8u);
}

}  // namespace
