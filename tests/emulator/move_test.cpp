// --move-on-ip: after answering command 1 the device closes its clients and listens on its new
// IP, keeping its working configuration; it stays where it is when it cannot listen there
// (127.0.49.200 onwards).

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "emulator/DeviceEmulator.h"
#include "emulator/DeviceFleet.h"
#include "emulator_test_support.h"

using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

// Command 0x12 asks for the configuration; the fourth byte is the payload length, here 1 for the
// single byte 5C. The answer is a 100-byte block with the IP at offset 4 and channel 1's local
// port at offset 16.
const QByteArray kQuery = QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
// Sets the local port of channel 1 to 0x0FA1, which is 4001 and so differs from the factory value
// 10001.
const QByteArray kLocalPort = QByteArray::fromHex("FA FB 02 03 01 0F A1 00 00 FC FD");
// IP 127.0.49.201, mask 255.255.255.0, gateway 127.0.49.1, and the device's answer.
const QByteArray kSetIp =
    QByteArray::fromHex("FA FB 01 0C 7F 00 31 C9 FF FF FF 00 7F 00 31 01 00 00 FC FD");
// The answer repeats the payload and differs from the request in the code byte alone, 0x21 for
// 0x01.
const QByteArray kSetIpReply =
    QByteArray::fromHex("FA FB 21 0C 7F 00 31 C9 FF FF FF 00 7F 00 31 01 00 00 FC FD");

EmulatorOptions Moving() {
    EmulatorOptions o;
    o.moveOnIp = true;
    o.verbose = true;
    return o;
}

TEST(MoveOnIp, AnswersThenListensOnTheNewAddressOnly) {
    DeviceEmulator device(Moving());
    ASSERT_TRUE(device.listen(QHostAddress("127.0.49.200")));
    QSignalSpy moved(&device, &DeviceEmulator::moved);
    QStringList log;
    QObject::connect(&device, &DeviceEmulator::trafficLogged, [&](const QString& l) { log << l; });
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.49.200"));
    TestClient other;
    ASSERT_TRUE(other.Connect("127.0.49.200"));
    // This change is never confirmed, so finding port 4001 at the new address shows that the
    // working values moved along, not saved ones.
    client.Send(kLocalPort);
    EXPECT_EQ(client.Take(11).size(), 11);
    // One write carries both frames, so the query can already be waiting when the device handles
    // command 1.
    client.Send(kSetIp + kQuery);
    // The answer to command 1 goes out; the query behind it is not taken.
    EXPECT_EQ(HexText(client.Take(kSetIpReply.size())), HexText(kSetIpReply));
    EXPECT_TRUE(client.WaitForDisconnect());
    EXPECT_TRUE(other.WaitForDisconnect()) << "every client is closed";
    // Two clients were connected, yet the move is announced once.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(device.address(), QHostAddress("127.0.49.201"));
    EXPECT_TRUE(log.contains("-- moving from 127.0.49.200 to 127.0.49.201"))
        << log.join('\n').toStdString();

    TestClient there;
    ASSERT_TRUE(there.Connect("127.0.49.201"));
    there.Send(kQuery);
    const QByteArray block = there.Take(100);
    ASSERT_EQ(block.size(), 100);
    EXPECT_EQ(HexText(block.mid(4, 4)), "7F 00 31 C9");
    EXPECT_EQ(HexText(block.mid(16, 2)), "0F A1") << "the working configuration is kept";
    TestClient old;
    EXPECT_FALSE(old.Connect("127.0.49.200", 1000));
}

TEST(MoveOnIp, StaysWhereItCannotListen) {
    // Outside loopback without --allow-remote, and on the address of another device of the
    // same fleet.
    DeviceFleet fleet(Moving());
    ASSERT_TRUE(fleet.listen({QHostAddress("127.0.49.202"), QHostAddress("127.0.49.203")}));
    QStringList log;
    QObject::connect(&fleet, &DeviceFleet::trafficLogged,
                     [&](const QHostAddress&, const QString& l) { log << l; });
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.49.202"));
    // 0A 01 02 03 is 10.1.2.3. The full 20-byte answer still comes, although the move itself is
    // then refused.
    client.Send(QByteArray::fromHex("FA FB 01 0C 0A 01 02 03 FF FF FF 00 0A 01 02 01 00 00 FC FD"));
    EXPECT_EQ(client.Take(20).size(), 20);
    // 127.0.49.203, the other device's.
    client.Send(QByteArray::fromHex("FA FB 01 0C 7F 00 31 CB FF FF FF 00 7F 00 31 01 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(20)),
              "FA FB 21 0C 7F 00 31 CB FF FF FF 00 7F 00 31 01 00 00 FC FD");
    client.Send(kQuery);
    EXPECT_EQ(client.Take(100).size(), 100) << "the connection stays open";
    EXPECT_EQ(fleet.devices()[0]->address(), QHostAddress("127.0.49.202"));
    EXPECT_TRUE(log.contains("-- staying at 127.0.49.202: 10.1.2.3 is not a loopback address"))
        << log.join('\n').toStdString();
    EXPECT_TRUE(
        log.contains("-- staying at 127.0.49.202: cannot listen on 127.0.49.203:65530: "
                     "Address already in use"))
        << log.join('\n').toStdString();
}

}  // namespace
