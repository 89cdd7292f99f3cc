// Every command answered over loopback with its exact reply, and what each answer does to the
// device's configuration.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtTest/QTest>

#include "emulator/DeviceEmulator.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

// One command frame and the exact answer to it, both as hex text. storesAtOnce marks a command
// that changes the stored configuration without a confirm.
struct ReplyCase {
    const char* name;
    const char* command;
    const char* reply;
    bool storesAtOnce = false;
};

// The setting commands 01 to 05 are echoed with 0x20 added to the code: 02 03 01 27 11 (length 3,
// channel 1, port 0x2711 = 10001) comes back as 22 03 01 27 11. A channel outside 1 to 8 gets E2
// with an empty payload instead. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores.
const ReplyCase kReplyCases[] = {
    {"IpSettings", "FA FB 01 0C 0A 00 00 05 FF 00 00 00 0A 00 00 01 00 00 FC FD",
     "FA FB 21 0C 0A 00 00 05 FF 00 00 00 0A 00 00 01 00 00 FC FD"},
    {"LocalPort", "FA FB 02 03 01 27 11 00 00 FC FD", "FA FB 22 03 01 27 11 00 00 FC FD"},
    {"LocalPortChannel8", "FA FB 02 03 08 11 70 00 00 FC FD", "FA FB 22 03 08 11 70 00 00 FC FD"},
    {"RemotePort", "FA FB 03 03 08 12 34 00 00 FC FD", "FA FB 23 03 08 12 34 00 00 FC FD"},
    {"Serial", "FA FB 04 02 02 A8 00 00 FC FD", "FA FB 24 02 02 A8 00 00 FC FD"},
    {"RemoteIp", "FA FB 05 05 03 0A 01 02 03 00 00 FC FD",
     "FA FB 25 05 03 0A 01 02 03 00 00 FC FD"},
    {"QueryMac", "FA FB 41 01 06 00 00 FC FD", "FA FB 42 06 04 A1 B2 C3 D4 E5 00 00 FC FD"},
    {"SetMac", "FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD", "FA FB 44 01 45 00 00 FC FD", true},
    {"LocalPortChannel0", "FA FB 02 03 00 27 11 00 00 FC FD", "FA FB E2 00 00 00 FC FD"},
    {"RemotePortChannel9", "FA FB 03 03 09 12 34 00 00 FC FD", "FA FB E2 00 00 00 FC FD"},
    {"SerialChannel9", "FA FB 04 02 09 24 00 00 FC FD", "FA FB E2 00 00 00 FC FD"},
    {"RemoteIpChannel255", "FA FB 05 05 FF 0A 01 02 03 00 00 FC FD", "FA FB E2 00 00 00 FC FD"},
};

class ReplyTest : public testing::TestWithParam<int> {};

TEST_P(ReplyTest, AnswersWithExactBytes) {
    const ReplyCase& c = kReplyCases[GetParam()];
    const QString address = QStringLiteral("127.0.1.%1").arg(10 + GetParam());
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress(address))) << device.errorString().toStdString();
    // Set up before the client connects, so that no frame can pass uncounted.
    QSignalSpy frames(&device, &DeviceEmulator::frameReceived);
    TestClient client;
    ASSERT_TRUE(client.Connect(address));

    client.Send(QByteArray::fromHex(c.command));
    const QByteArray expected = QByteArray::fromHex(c.reply);
    EXPECT_EQ(HexText(client.Take(expected.size())), HexText(expected));
    // The read above asks for exactly the expected length, so surplus bytes would go unnoticed
    // without this.
    EXPECT_EQ(client.Drain(50), QByteArray()) << "nothing after the reply";
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0][0].toByteArray(), QByteArray::fromHex(c.command));
    // A setting command may have changed the working copy by now, but not the stored one. Queries
    // and refused commands have to pass the same check.
    if (!c.storesAtOnce) {
        EXPECT_EQ(device.stored(), EmulatorState::Factory()) << "only a confirm stores";
    }
}

// The range follows the size of the table, so a new row is a new test.
INSTANTIATE_TEST_SUITE_P(Commands, ReplyTest,
                         testing::Range(0, static_cast<int>(std::size(kReplyCases))),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kReplyCases[info.param].name);
                         });

// 127.0.1.30 onwards: one address per test case.

TEST(DeviceReplies, QueryAndConfirmAnswerWithTheWholeBlock) {
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.30")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.30"));

    // 12 asks for the configuration and 11 confirms it. Both are answered with the same 100-byte
    // block under a different code, 0x32 or 0x31.
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(100)), HexText(FactoryBlock(0x32)));
    client.Send(QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(100)), HexText(FactoryBlock(0x31)));
}

TEST(DeviceReplies, ChangesReachTheWorkingConfigurationAndConfirmStoresThem) {
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.31")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.31"));

    // Five frames in one write, so the device has to find their borders itself.
    client.Send(QByteArray::fromHex(
        "FA FB 02 03 01 10 E1 00 00 FC FD"        // channel 1 local port 4321
        "FA FB 03 03 02 00 50 00 00 FC FD"        // channel 2 remote port 80
        "FA FB 04 02 03 51 00 00 FC FD"           // channel 3 1200 7O2
        "FA FB 05 05 08 0A 01 02 03 00 00 FC FD"  // channel 8 remote IP 10.1.2.3
        "FA FB 01 0C 0A 00 00 05 FF 00 00 00 0A 00 00 01 00 00 FC FD"));
    // One term per reply, in the order sent: 65 bytes. They must be taken off the stream first, or
    // the block read next would begin with them.
    client.Take(11 + 11 + 10 + 13 + 20);
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    const QByteArray block = client.Take(100);
    // The block is grouped by field, not by channel: IP, mask and gateway from byte 4, eight local
    // ports from 16, eight remote ports from 32, eight serial bytes from 48 and eight remote IPs
    // from 56. So channel 2's remote port is at 32 + 2 = 34, channel 3's serial byte at 48 + 2 =
    // 50 and channel 8's remote IP at 56 + 7 * 4 = 84.
    EXPECT_EQ(HexText(block.mid(4, 12)), "0A 00 00 05 FF 00 00 00 0A 00 00 01");
    EXPECT_EQ(HexText(block.mid(16, 2)), "10 E1");
    EXPECT_EQ(HexText(block.mid(34, 2)), "00 50");
    EXPECT_EQ(HexText(block.mid(50, 1)), "51");
    EXPECT_EQ(HexText(block.mid(84, 4)), "0A 01 02 03");
    // Not confirmed yet: the query has shown the working copy, and the stored one is untouched.
    EXPECT_EQ(device.stored(), EmulatorState::Factory());

    client.Send(QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));
    QByteArray confirmed = client.Take(100);
    // Byte 2 is the code, the one place where the answer to the confirm differs from the answer to
    // the query. With it made equal, the rest can be compared as a whole.
    confirmed[2] = 0x32;
    EXPECT_EQ(HexText(confirmed), HexText(block));
    EXPECT_EQ(device.stored(), device.working());
    EXPECT_EQ(device.stored().channels[0].localPort, 4321);
}

TEST(DeviceReplies, RefusedChannelChangesNothing) {
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.32")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.32"));

    // Channels 9 and 0 lie just outside 1 to 8. Each refusal is 8 bytes long, hence the 16 below.
    client.Send(QByteArray::fromHex(
        "FA FB 02 03 09 10 E1 00 00 FC FD FA FB 05 05 00 0A 01 02 03 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(16)), "FA FB E2 00 00 00 FC FD FA FB E2 00 00 00 FC FD");
    EXPECT_EQ(device.working(), EmulatorState::Factory());
}

TEST(DeviceReplies, SetMacIsKeptAtOnce) {
    DeviceEmulator device;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.33")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.33"));

    // No confirm is sent in this test. The set is acknowledged with a status byte only, so the
    // query behind it in the same write is what shows the new address on the wire.
    client.Send(QByteArray::fromHex(
        "FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD FA FB 41 01 06 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(9 + 14)),
              "FA FB 44 01 45 00 00 FC FD FA FB 42 06 50 6B 02 0D A1 F3 00 00 FC FD");
    const std::array<uint8_t, 6> mac{0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    EXPECT_EQ(device.stored().mac, mac);
}

TEST(DeviceReplies, ClientsShareOneDevice) {
    DeviceEmulator device;
    QSignalSpy connected(&device, &DeviceEmulator::clientConnected);
    QSignalSpy disconnected(&device, &DeviceEmulator::clientDisconnected);
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.34")));
    TestClient a;
    TestClient b;
    ASSERT_TRUE(a.Connect("127.0.1.34"));
    ASSERT_TRUE(b.Connect("127.0.1.34"));
    // A TCP connection can be up for the client before the device has accepted it, so the count is
    // waited for.
    ASSERT_TRUE(quillet::test::WaitFor([&] { return device.clientCount() == 2; }, 3000));
    EXPECT_EQ(connected.size(), 2);

    // Half a frame from one client must not disturb the other's stream.
    a.Send(QByteArray::fromHex("FA FB 02 03"));
    // Channel 4 gets port 0x04D2 = 1234 while the other client's frame is still open. That frame,
    // once completed, gives channel 1 port 0x10E1 = 4321.
    b.Send(QByteArray::fromHex("FA FB 02 03 04 04 D2 00 00 FC FD"));
    EXPECT_EQ(HexText(b.Take(11)), "FA FB 22 03 04 04 D2 00 00 FC FD");
    a.Send(QByteArray::fromHex("01 10 E1 00 00 FC FD"));
    EXPECT_EQ(HexText(a.Take(11)), "FA FB 22 03 01 10 E1 00 00 FC FD");
    EXPECT_EQ(device.working().channels[3].localPort, 1234);
    EXPECT_EQ(device.working().channels[0].localPort, 4321);

    // Unlike a reply, which goes to the client that asked, this reaches both.
    device.sendRaw(QByteArray::fromHex("FA FB 79 01 01 00 00 FC FD"));
    EXPECT_EQ(HexText(a.Take(9)), "FA FB 79 01 01 00 00 FC FD");
    EXPECT_EQ(HexText(b.Take(9)), "FA FB 79 01 01 00 00 FC FD");

    // The device learns of the disconnect only when its event loop runs, hence the wait before the
    // count.
    a.Socket().disconnectFromHost();
    ASSERT_TRUE(quillet::test::WaitFor([&] { return disconnected.size() == 1; }, 3000));
    EXPECT_EQ(device.clientCount(), 1);
    // Closing ends the remaining connection too, besides the listening.
    device.close();
    EXPECT_TRUE(b.WaitForDisconnect());
    EXPECT_FALSE(device.isListening());
}

TEST(DeviceReplies, VerboseLogsOneLinePerFrame) {
    EmulatorOptions options;
    options.verbose = true;
    DeviceEmulator device(options);
    QStringList lines;
    QObject::connect(&device, &DeviceEmulator::trafficLogged,
                     [&](const QString& line) { lines << line; });
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.35")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.35"));

    // Two stray bytes stand before the first FA FB. They are reported as skipped and do not cost
    // the frame behind them.
    client.Send(QByteArray::fromHex(
        "01 02 FA FB 02 03 01 27 11 00 00 FC FD FA FB 04 02 02 24 00 00 FC FD"));
    // Taking both replies, 11 + 10 bytes, lets the device work through both frames before the
    // lines are compared.
    client.Take(21);
    // Connections and the channels have lines of their own.
    lines.removeIf([](const QString& l) { return l.startsWith("--") || l.startsWith("ch"); });
    // Codes are logged in decimal, so reply 0x22 appears as 34 and 0x24 as 36, while the serial
    // settings are written in hex.
    EXPECT_EQ(lines.join('\n').toStdString(),
              "<- skipped 2 bytes\n"
              "<- 02 local-port ch=1 port=10001\n"
              "-> 34 ch=1 port=10001\n"
              "<- 04 serial ch=2 settings=0x24\n"
              "-> 36 ch=2 settings=0x24");
}

TEST(DeviceReplies, RefusesNonLoopbackAddressUnlessAllowed) {
    DeviceEmulator device;
    EXPECT_FALSE(device.listen(QHostAddress("198.51.100.7")));
    // The wildcard address is refused as well, since it would also listen on interfaces that other
    // machines can reach.
    EXPECT_FALSE(device.listen(QHostAddress::AnyIPv4));
    EXPECT_TRUE(device.errorString().contains("not a loopback address"));
    EXPECT_FALSE(device.isListening());
}

}  // namespace
