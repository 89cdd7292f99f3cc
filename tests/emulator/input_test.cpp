// Junk, truncated and malformed input: the device passes over it and answers the next good
// frame; it never crashes and never holds more than one frame's worth of bytes.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtTest/QTest>
#include <random>

#include "emulator/CommandParser.h"
#include "emulator/DeviceEmulator.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

const QByteArray kQueryMac = QByteArray::fromHex("FA FB 41 01 06 00 00 FC FD");
const QByteArray kMacReply = QByteArray::fromHex("FA FB 42 06 04 A1 B2 C3 D4 E5 00 00 FC FD");

TEST(CommandParser, FindsFramesAcrossFeedsAndPassesOverJunk) {
    emulator::CommandParser parser;
    const QByteArray stream =
        QByteArray::fromHex("00 FA FA FB 02 03 01 27 11 00 00 FC FD FA FB 12 01 5C 00 00 FC FD");
    std::vector<emulator::ParsedInput> items;
    for (char b : stream) {
        for (auto& item : parser.Feed(QByteArrayView(&b, 1))) items.push_back(item);
        EXPECT_LT(parser.HeldBytes(), emulator::CommandParser::kLongestFrame);
    }
    std::vector<std::string> seen;
    for (const auto& item : items) {
        seen.push_back((item.kind == emulator::ParsedInput::Frame ? "frame " : "skip ") +
                       HexText(item.bytes).toStdString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"skip 00", "skip FA",
                                              "frame FA FB 02 03 01 27 11 00 00 FC FD",
                                              "frame FA FB 12 01 5C 00 00 FC FD"}));
    EXPECT_FALSE(parser.HasPartial());
}

TEST(CommandParser, AbandonedPartialFrameReleasesTheFramesBehindIt) {
    emulator::CommandParser parser;
    // A set-IP header that needs 20 bytes, then a complete query that is only 9.
    auto items = parser.Feed(QByteArray::fromHex("FA FB 01 0C C0 FA FB 12 01 5C 00 00 FC FD"));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(parser.HasPartial());
    items = parser.AbandonPartial();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(HexText(items[0].bytes), "FA FB 01 0C C0");
    EXPECT_EQ(HexText(items[1].bytes), "FA FB 12 01 5C 00 00 FC FD");
    EXPECT_FALSE(parser.HasPartial());
}

// 127.0.1.70 onwards: one address per test case.

TEST(DeviceInput, JunkAndTruncatedFramesDoNotStopTheNextAnswer) {
    const char* junk[] = {
        "00 01 02 03 FC FD",                       // no frame start at all
        "FA FB 07 01 00 00 00 FC FD",              // unknown command code
        "FA FB 02 05 01 27 11 00 00 00 00 FC FD",  // length that does not fit the code
        "FA FB 02 03 01 27 11 00 01 FC FD",        // wrong trailer
        "FA FB 02 03 01 27",                       // truncated, completed by what follows
        "FA FB 01 0C C0 A8",                       // truncated, longer than what follows
        "FA FB 43",                                // header cut short
        "FA",                                      // a lone frame start
    };
    DeviceEmulator device;
    QSignalSpy frames(&device, &DeviceEmulator::frameReceived);
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.70")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.70"));
    for (const char* j : junk) {
        SCOPED_TRACE(j);
        frames.clear();
        client.Send(QByteArray::fromHex(j) + kQueryMac);
        EXPECT_EQ(HexText(client.Take(kMacReply.size())), HexText(kMacReply));
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0][0].toByteArray(), kQueryMac);
    }
    EXPECT_EQ(device.working(), EmulatorState::Factory());
}

TEST(DeviceInput, SurvivesRandomStreamsAndStillAnswers) {
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.71")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.71"));
    // Bytes drawn mostly from the frame alphabet, so that headers and near-frames are common.
    const char alphabet[] = {char(0xFA), char(0xFB), char(0xFC), char(0xFD), 0x00, 0x01, 0x02,
                             0x03,       0x05,       0x0C,       0x11,       0x12, 0x41, 0x43};
    std::mt19937 rng(12345);
    for (int round = 0; round < 50; ++round) {
        QByteArray bytes;
        const int size = 1 + static_cast<int>(rng() % 3000);
        for (int i = 0; i < size; ++i) {
            bytes += rng() % 4 == 0 ? static_cast<char>(rng() % 256)
                                    : alphabet[rng() % std::size(alphabet)];
        }
        client.Send(bytes);
        quillet::test::Settle(1);
    }
    // Twenty zero bytes end any frame still waiting: none of them can be its trailer.
    // The random frames may have changed anything, so the last command sets what it asks.
    client.Send(QByteArray(20, '\0') + QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD"));
    QByteArray received;
    EXPECT_TRUE(quillet::test::WaitFor(
        [&] {
            received += client.Drain(20);
            return received.endsWith(QByteArray::fromHex("FA FB 22 03 01 10 E1 00 00 FC FD"));
        },
        5000));
    EXPECT_EQ(client.Socket().state(), QAbstractSocket::ConnectedState);
}

TEST(DeviceInput, PeerThatDoesNotReadHoldsBackItsCommandsNotTheirAnswers) {
    DeviceEmulator device;
    int answered = 0;
    QObject::connect(&device, &DeviceEmulator::frameReceived, [&] { ++answered; });
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.72")));
    QTcpSocket peer;
    peer.setReadBufferSize(1);  // reads nothing for now
    peer.connectToHost(QHostAddress("127.0.1.72"), 65530);
    ASSERT_TRUE(peer.waitForConnected(3000));

    const QByteArray query = QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
    const int commands = 2 * 1024 * 1024 / 9;  // some 23 MB of answers, more than loopback buffers
    peer.write(query.repeated(commands));
    // Wait until the device has stopped taking commands (slower under the sanitizers).
    int seen = -1;
    for (int i = 0; i < 50 && seen != answered; ++i) {
        seen = answered;
        quillet::test::Settle(200);
    }
    const int before = answered;
    // Longer than a stalled frame may wait: a command cut by the pause must survive it.
    quillet::test::Settle(700);
    EXPECT_LT(before, commands) << "the device stops taking commands it cannot answer yet";
    EXPECT_EQ(answered, before);

    peer.setReadBufferSize(0);
    qint64 received = 0;
    QByteArray last;
    // The device reads a bounded amount per turn of the event loop; WaitFor keeps the loop
    // running, without the pauses between turns that qWaitFor makes.
    EXPECT_TRUE(quillet::test::WaitFor(
        [&] {
            const QByteArray bytes = peer.readAll();
            received += bytes.size();
            last = (last + bytes).right(100);
            return received >= qint64{commands} * 100;
        },
        30000));
    EXPECT_EQ(received, qint64{commands} * 100);
    EXPECT_EQ(answered, commands);
    EXPECT_EQ(last.left(4), QByteArray::fromHex("FA FB 32 5C"));
}

}  // namespace
