// The options that shape the device's stream: pieces, delay, garbage, short blocks, extra
// notices, refusals, closing, silence and back-pressure.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "emulator/DeviceEmulator.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

// A frame is FA FB, a code, a length byte, that many data bytes, two zero bytes and FC FD. This
// one has one data byte, so it is 4 + 1 + 4 = 9 bytes long.
const QByteArray kQueryMac = QByteArray::fromHex("FA FB 41 01 06 00 00 FC FD");
const QByteArray kMacReply = QByteArray::fromHex("FA FB 42 06 04 A1 B2 C3 D4 E5 00 00 FC FD");
const QByteArray kQuery = QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
// The data is the channel, counted from 1, then the port with its high byte first: 27 11 is 10001,
// which channel 1 already has in the factory state. The reply echoes the data under code 22.
const QByteArray kLocalPort = QByteArray::fromHex("FA FB 02 03 01 27 11 00 00 FC FD");
const QByteArray kLocalPortReply = QByteArray::fromHex("FA FB 22 03 01 27 11 00 00 FC FD");

// A device with `options` listening on `address` and one client connected to it.
struct Rig {
    // When listening fails, the && skips the connection attempt and `connected` stays false, so a
    // test need only assert `connected`.
    Rig(const EmulatorOptions& options, const QString& address) : device(options) {
        listening = device.listen(QHostAddress(address));
        connected = listening && client.Connect(address);
    }
    // Declared before the client, so the client is destroyed first, while the device still exists.
    DeviceEmulator device;
    TestClient client;
    bool listening = false;
    bool connected = false;
};

// 127.0.1.50 onwards: one address per test case.

TEST(EmulatorOptions, ChunkWritesEachPieceSeparately) {
    EmulatorOptions o;
    o.chunk = 10;
    Rig rig(o, "127.0.1.50");
    ASSERT_TRUE(rig.connected);
    rig.client.Send(kQuery);
    EXPECT_EQ(HexText(rig.client.Take(100)), HexText(FactoryBlock()));
    // TCP may merge later pieces, so the number of reads is not fixed. Only a lower bound and the
    // size of the first read are checked.
    EXPECT_GE(rig.client.ReadSizes().size(), 2u);
    EXPECT_EQ(rig.client.ReadSizes().front(), 10);
}

TEST(EmulatorOptions, DelayHoldsRepliesBackInOrder) {
    EmulatorOptions o;
    o.delayMs = 300;
    Rig rig(o, "127.0.1.51");
    ASSERT_TRUE(rig.connected);
    QElapsedTimer clock;
    clock.start();
    rig.client.Send(kQueryMac + kLocalPort);
    // 150 ms is well inside the 300 ms delay, so nothing may have arrived yet.
    EXPECT_EQ(rig.client.Drain(150), QByteArray());
    // 14 bytes of MAC reply and 11 of port reply make 25.
    EXPECT_EQ(HexText(rig.client.Take(25)), HexText(kMacReply + kLocalPortReply));
    // The clock started before the send. The bound sits 5 ms under the delay to leave room for
    // timer rounding.
    EXPECT_GE(clock.elapsed(), 295);
}

// Splits a stream into garbage runs and frames; every frame must be one of `frames`, in order.
std::vector<QByteArray> GarbageRuns(const QByteArray& stream,
                                    const std::vector<QByteArray>& frames) {
    // One run is returned per frame, holding the bytes skipped before it, and may be empty. The
    // split relies on garbage never containing FA, since the first FA is taken as the start of a
    // frame.
    std::vector<QByteArray> runs;
    QByteArray run;
    qsizetype p = 0;
    for (const QByteArray& frame : frames) {
        while (p < stream.size() && static_cast<uint8_t>(stream[p]) != 0xFA) run += stream[p++];
        // mid() stops at the end of the data, so a stream that is too short gives a mismatch here
        // and not a read out of bounds.
        EXPECT_EQ(HexText(stream.mid(p, frame.size())), HexText(frame));
        p += frame.size();
        runs.push_back(run);
        run.clear();
    }
    // Fails on bytes left after the last frame, and also when a missing frame has carried p past
    // the end.
    EXPECT_EQ(p, stream.size());
    return runs;
}

TEST(EmulatorOptions, GarbageComesBeforeEachReplyAndFollowsTheSeed) {
    // Each call builds its own Rig and destroys it on return, which frees the address for the next
    // call and starts the device afresh from the seed.
    const auto stream = [](uint32_t seed, bool chipId) {
        EmulatorOptions o;
        o.garbage = true;
        o.seed = seed;
        o.chipId = chipId;
        Rig rig(o, "127.0.1.52");
        // ASSERT_TRUE would not compile here, because it returns without a value and this lambda
        // returns the stream.
        EXPECT_TRUE(rig.connected);
        rig.client.Send(kQueryMac + kLocalPort);
        return rig.client.Drain(200);
    };
    const QByteArray first = stream(7, false);
    const std::vector<QByteArray> runs = GarbageRuns(first, {kMacReply, kLocalPortReply});
    for (const QByteArray& run : runs) {
        EXPECT_GE(run.size(), 1);
        EXPECT_FALSE(run.contains(char(0xFA)));
    }
    EXPECT_EQ(HexText(stream(7, false)), HexText(first)) << "same seed, same stream";
    EXPECT_NE(HexText(stream(8, false)), HexText(first));
    // Called for the checks inside it; the runs are not used. The chip ID frame sent on connecting
    // comes first.
    GarbageRuns(stream(7, true),
                {QByteArray::fromHex("FA FB 77 0C 51 4C 54 38 43 48 00 01 20 24 06 15 00 00 FC FD"),
                 kMacReply, kLocalPortReply});
}

TEST(EmulatorOptions, ShortBlockCarriesThreeChannels) {
    EmulatorOptions o;
    o.shortBlock = true;
    Rig rig(o, "127.0.1.53");
    ASSERT_TRUE(rig.connected);
    // Set on the running device before the query, so it shows up as the 01 at offset 66 of the
    // block.
    rig.device.working().channels[0].workMode = 1;
    rig.client.Send(kQuery);
    EXPECT_EQ(
        HexText(rig.client.Take(80)),
        HexText(QByteArray::fromHex("FA FB 32 48"
                                    " C0 A8 01 C8 FF FF FF 00 C0 A8 01 01"  // 0-11 addresses
                                    " 27 11 27 12 27 13 00 00 00 00 00 00"  // 12-17 local ports
                                    " 4E 21 4E 22 4E 23"                    // 24-29 remote ports
                                    " 00 00 00 00 00 00 00 00 00 00 00 00"
                                    " C0 A8 01 DE C0 A8 01 DE C0 A8 01 DE"  // 42-53 remote IPs
                                    " 00 00 00 00 00 00 00 00 00 00 00 00"
                                    " 01 00 00 00 00 00"  // 66 work mode
                                    " 00 00 FC FD")));
    // Code 11 gets the same short block under code 31. Four bytes are enough to see the code and
    // the length, 48 hex or 72.
    rig.client.Send(QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));
    EXPECT_EQ(HexText(rig.client.Take(4)), "FA FB 31 48");
}

TEST(EmulatorOptions, FailChangesFollowsEveryChangeReply) {
    EmulatorOptions o;
    o.failChanges = true;
    Rig rig(o, "127.0.1.54");
    ASSERT_TRUE(rig.connected);
    // The port change is still echoed, with the E2 frame right after it. The MAC query changes
    // nothing and gets no E2.
    rig.client.Send(kLocalPort + kQueryMac);
    EXPECT_EQ(
        HexText(rig.client.Drain(200)),
        HexText(kLocalPortReply + QByteArray::fromHex("FA FB E2 00 00 00 FC FD") + kMacReply));
}

TEST(EmulatorOptions, ChipIdOnConnectAndAckAfterEachAnswer) {
    EmulatorOptions o;
    o.chipId = true;
    o.ack = true;
    Rig rig(o, "127.0.1.55");
    ASSERT_TRUE(rig.connected);
    // Taken before any command is sent, so the later Drain holds only answers and acks.
    EXPECT_EQ(HexText(rig.client.Take(20)),
              "FA FB 77 0C 51 4C 54 38 43 48 00 01 20 24 06 15 00 00 FC FD");
    rig.client.Send(kQueryMac + kLocalPort);
    const QByteArray ack = QByteArray::fromHex("FA FB 79 01 06 00 00 FC FD");
    EXPECT_EQ(HexText(rig.client.Drain(200)), HexText(kMacReply + ack + kLocalPortReply + ack));
}

TEST(EmulatorOptions, MacFailKeepsTheOldMac) {
    EmulatorOptions o;
    o.macFail = true;
    Rig rig(o, "127.0.1.56");
    ASSERT_TRUE(rig.connected);
    rig.client.Send(QByteArray::fromHex("FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD") + kQueryMac);
    // 9 bytes of refusal and 14 of MAC reply make 23. The query behind the refused change shows
    // the old address.
    EXPECT_EQ(HexText(rig.client.Take(23)),
              HexText(QByteArray::fromHex("FA FB 44 01 46 00 00 FC FD") + kMacReply));
    EXPECT_EQ(rig.device.stored(), EmulatorState::Factory());
}

TEST(EmulatorOptions, CloseAfterAnswersThenCloses) {
    EmulatorOptions o;
    o.closeAfter = 2;
    o.delayMs = 50;  // the close waits for replies still on their way
    Rig rig(o, "127.0.1.57");
    ASSERT_TRUE(rig.connected);
    QSignalSpy frames(&rig.device, &DeviceEmulator::frameReceived);
    rig.client.Send(kQueryMac + kLocalPort + kQueryMac);
    EXPECT_TRUE(rig.client.WaitForDisconnect());
    EXPECT_EQ(HexText(rig.client.Drain(0)), HexText(kMacReply + kLocalPortReply));
    // The third command is not even reported as a frame, besides getting no answer.
    EXPECT_EQ(frames.size(), 2);
    EXPECT_TRUE(rig.device.isListening()) << "only the connection closes";
}

TEST(EmulatorOptions, SilentReadsButNeverAnswers) {
    EmulatorOptions o;
    o.silent = true;
    o.chipId = true;
    Rig rig(o, "127.0.1.58");
    ASSERT_TRUE(rig.connected);
    QSignalSpy frames(&rig.device, &DeviceEmulator::frameReceived);
    rig.client.Send(kQuery + kLocalPort);
    // Covers the chip ID too, which would otherwise be sent on connecting.
    EXPECT_EQ(rig.client.Drain(200), QByteArray());
    // Both commands were taken in as frames, so the silence is not a failure to read.
    EXPECT_EQ(frames.size(), 2);
    EXPECT_EQ(rig.device.working().channels[0].localPort, 10001);
    EXPECT_EQ(rig.client.Socket().state(), QAbstractSocket::ConnectedState);
}

TEST(EmulatorOptions, NoReadBacksUpThePeersWrites) {
    EmulatorOptions o;
    o.noRead = true;
    Rig rig(o, "127.0.1.59");
    ASSERT_TRUE(rig.connected);
    QSignalSpy frames(&rig.device, &DeviceEmulator::frameReceived);
    rig.client.Socket().write(kQuery.repeated(2 * 1024 * 1024));  // 18 MB
    quillet::test::Settle(300);
    // Bytes still queued in the client's socket show that the kernel buffers are full and the
    // device is not draining them.
    EXPECT_GT(rig.client.Socket().bytesToWrite(), 0);
    EXPECT_EQ(frames.size(), 0);
    EXPECT_EQ(rig.client.Drain(0), QByteArray());
}

// However the connection comes to an end, the pieces of a chunked reply that were due still
// reach the peer before the device closes.
TEST(EmulatorOptions, ChunkedReplyOutlastsTheClose) {
    enum class End { CloseAfter, PeerHalfCloses, DeviceCloses };
    const struct {
        End end;
        const char* address;
    } cases[] = {
        {End::CloseAfter, "127.0.100.1"},
        {End::PeerHalfCloses, "127.0.100.2"},
        {End::DeviceCloses, "127.0.100.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EmulatorOptions o;
        // The 100-byte block goes out as 33 pieces of 3 bytes and one of 1, so most of it is still
        // due when the connection starts to end.
        o.chunk = 3;
        if (c.end == End::CloseAfter) o.closeAfter = 1;
        Rig rig(o, c.address);
        ASSERT_TRUE(rig.connected);
        rig.client.Send(kQuery);
        if (c.end == End::PeerHalfCloses) {
            // Shuts only the sending direction on the raw descriptor: the device sees the end of
            // input while the client can still receive.
            ASSERT_EQ(::shutdown(static_cast<int>(rig.client.Socket().socketDescriptor()), SHUT_WR),
                      0);
        }
        // Waits for the first piece, so that in the DeviceCloses case close() comes after the
        // reply has begun.
        QByteArray received = rig.client.Take(3);
        if (c.end == End::DeviceCloses) rig.device.close();
        EXPECT_TRUE(rig.client.WaitForDisconnect());
        received += rig.client.Drain(0);
        EXPECT_EQ(HexText(received), HexText(FactoryBlock()));
    }
}

}  // namespace
