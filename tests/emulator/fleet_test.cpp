// Many devices in one process: each listen address is a device of its own, with its own
// configuration, state file and frame count.

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "emulator/DeviceEmulator.h"
#include "emulator/DeviceFleet.h"
#include "emulator_test_support.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

QList<QHostAddress> Addresses(const QStringList& texts) {
    QList<QHostAddress> out;
    for (const QString& t : texts) out.append(QHostAddress(t));
    return out;
}

// Local port of channel 1 as a query on `address` reports it.
QString QueriedPort(const QString& address) {
    // Each call opens a connection of its own and sends one query, which counts as one more frame
    // at that device.
    TestClient client;
    // Returned as text, so the caller's comparison fails with a readable message.
    if (!client.Connect(address)) return QStringLiteral("no connection");
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    // Offset 16 skips the 4 header bytes and the 12 bytes of IP, mask and gateway.
    return HexText(client.Take(100).mid(16, 2));
}

// 127.0.20.1 onwards.

TEST(DeviceFleet, EachAddressIsADeviceWithItsOwnConfigurationAndStateFile) {
    QTemporaryDir dir;
    const QList<QHostAddress> addresses = Addresses({"127.0.20.1", "127.0.20.2", "127.0.20.3"});
    {
        // The inner scope destroys this fleet before the restart below, which needs the same
        // addresses free.
        DeviceFleet fleet({}, dir.path());
        QSignalSpy frames(&fleet, &DeviceFleet::frameReceived);
        ASSERT_TRUE(fleet.listen(addresses)) << fleet.errorString().toStdString();
        ASSERT_EQ(fleet.devices().size(), 3);

        // Device 2: a new port, confirmed; device 3: a new port, not confirmed.
        TestClient two;
        ASSERT_TRUE(two.Connect("127.0.20.2"));
        two.Send(
            QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"));
        // 11 bytes answer the port change and 100 the confirmation. Waiting for them ensures that
        // both frames are handled before the queries.
        EXPECT_EQ(two.Take(111).size(), 111);
        TestClient three;
        ASSERT_TRUE(three.Connect("127.0.20.3"));
        three.Send(QByteArray::fromHex("FA FB 02 03 01 15 B3 00 00 FC FD"));
        EXPECT_EQ(HexText(three.Take(11)), "FA FB 22 03 01 15 B3 00 00 FC FD");

        EXPECT_EQ(QueriedPort("127.0.20.1"), "27 11");
        EXPECT_EQ(QueriedPort("127.0.20.2"), "10 E1");
        EXPECT_EQ(QueriedPort("127.0.20.3"), "15 B3");
        // 0x10E1 is 4321: the confirmation carried the new port into the stored configuration.
        EXPECT_EQ(fleet.device(QHostAddress("127.0.20.2"))->stored().channels[0].localPort, 4321);
        // The query above reported 0x15B3 = 5555 for this device, yet the stored port is still the
        // factory's 10001, because an unconfirmed change touches only the working configuration.
        EXPECT_EQ(fleet.device(QHostAddress("127.0.20.3"))->stored().channels[0].localPort, 10001);
        EXPECT_EQ(fleet.device(QHostAddress("127.0.20.4")), nullptr);

        // Every device counts its own frames: the query; change, confirm, query; change, query.
        QMap<QString, int> perDevice;
        // The signal's first argument is the address of the device that received the frame.
        for (const QList<QVariant>& f : frames) ++perDevice[f[0].value<QHostAddress>().toString()];
        EXPECT_EQ(perDevice,
                  (QMap<QString, int>{{"127.0.20.1", 1}, {"127.0.20.2", 3}, {"127.0.20.3", 2}}));
    }
    // Only the confirmed device wrote its file, named by its address.
    EXPECT_FALSE(QFile::exists(dir.filePath("127.0.20.1.state")));
    EXPECT_TRUE(QFile::exists(dir.filePath("127.0.20.2.state")));
    EXPECT_FALSE(QFile::exists(dir.filePath("127.0.20.3.state")));

    // After a restart on the same directory each device has its own stored configuration back.
    DeviceFleet again({}, dir.path());
    ASSERT_TRUE(again.listen(addresses)) << again.errorString().toStdString();
    EXPECT_EQ(QueriedPort("127.0.20.1"), "27 11");
    EXPECT_EQ(QueriedPort("127.0.20.2"), "10 E1");
    // The unconfirmed port is gone after the restart, and the factory value 0x2711 = 10001 is
    // back.
    EXPECT_EQ(QueriedPort("127.0.20.3"), "27 11");
}

TEST(DeviceFleet, OptionsApplyToEveryDevice) {
    EmulatorOptions o;
    o.failChanges = true;
    DeviceFleet fleet(o);
    ASSERT_TRUE(fleet.listen(Addresses({"127.0.20.10", "127.0.20.11"})));
    for (const char* address : {"127.0.20.10", "127.0.20.11"}) {
        SCOPED_TRACE(address);
        TestClient client;
        ASSERT_TRUE(client.Connect(address));
        client.Send(QByteArray::fromHex("FA FB 02 03 01 27 11 00 00 FC FD"));
        // 19 bytes are the usual 11-byte answer followed by an 8-byte E2 frame, which reports the
        // failure set in the options.
        EXPECT_EQ(HexText(client.Take(19)),
                  "FA FB 22 03 01 27 11 00 00 FC FD FA FB E2 00 00 00 FC FD");
    }
}

// The fault is never in the first address, so a fleet that opened devices one by one would already
// have one listening. Failing must undo that as well.
TEST(DeviceFleet, ABadStateFileOrABusyAddressLeavesNothingListening) {
    QTemporaryDir dir;
    {
        // The scope closes the file, which writes its text out before the fleet reads it.
        QFile bad(dir.filePath("127.0.20.22.state"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("ip nowhere\n");
    }
    DeviceFleet fleet({}, dir.path());
    EXPECT_FALSE(fleet.listen(Addresses({"127.0.20.21", "127.0.20.22", "127.0.20.23"})));
    EXPECT_TRUE(fleet.errorString().contains("127.0.20.22.state"))
        << fleet.errorString().toStdString();
    EXPECT_TRUE(fleet.devices().isEmpty());
    TestClient client;
    // Connect watches only for success, so a refused connection uses up the whole timeout; it is
    // kept short for that reason.
    EXPECT_FALSE(client.Connect("127.0.20.21", 300));

    // Occupies the second address from within the same process, so the fleet's own attempt to
    // listen there fails.
    DeviceEmulator holder;
    ASSERT_TRUE(holder.listen(QHostAddress("127.0.20.25")));
    DeviceFleet busy;
    EXPECT_FALSE(busy.listen(Addresses({"127.0.20.24", "127.0.20.25"})));
    EXPECT_TRUE(busy.errorString().contains("127.0.20.25")) << busy.errorString().toStdString();
    EXPECT_TRUE(busy.devices().isEmpty());
}

}  // namespace
