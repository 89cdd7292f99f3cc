// The quillet-device program itself: started with QProcess, spoken to over loopback, stopped
// with a signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "device_process.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::StartDevice;
using emulator_test::StopDevice;
using emulator_test::TestClient;

namespace {

// 127.0.1.100 onwards: one address per test case.

TEST(DeviceProgram, AnswersAndStopsCleanlyOnSigterm) {
    // The directory starts empty, so the first run has no state file to load and serves the
    // factory block. The second run uses the same arguments and finds what the first one saved.
    QTemporaryDir dir;
    const QStringList args = {"--listen", "127.0.1.100", "--state", dir.filePath("state.txt")};
    QProcess device;
    ASSERT_TRUE(StartDevice(device, args));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.1.100"));
        client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        EXPECT_EQ(HexText(client.Take(100)), HexText(FactoryBlock()));
        // Two frames in one write: command 02 sets channel 1's local port to 0x10E1, which is
        // 4321, and command 0x11 confirms it. Their answers take 11 and 100 bytes, hence 111.
        // Waiting for all of them makes sure the confirm has been handled before the signal is
        // sent.
        client.Send(
            QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"));
        EXPECT_EQ(client.Take(111).size(), 111);
    }
    EXPECT_EQ(StopDevice(device, SIGTERM), 0);

    // The confirmed port is there again after a restart from the same file.
    QProcess again;
    ASSERT_TRUE(StartDevice(again, args));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.100"));
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    // Bytes 16 and 17 of the block hold channel 1's local port. Without the saved state they would
    // be 27 11, the factory port 10001.
    EXPECT_EQ(HexText(client.Take(100).mid(16, 2)), "10 E1");
    EXPECT_EQ(StopDevice(again, SIGTERM), 0);
}

TEST(DeviceProgram, StopsCleanlyOnSigintWithAClientConnected) {
    QProcess device;
    ASSERT_TRUE(StartDevice(device, {"--listen", "127.0.1.101", "--verbose"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.101"));
    client.Send(QByteArray::fromHex("FA FB 02 03 01 27 11 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(11)), "FA FB 22 03 01 27 11 00 00 FC FD");
    // The client is still connected here, so the device has to end with status 0 without waiting
    // for it to leave. The output is read after the stop.
    EXPECT_EQ(StopDevice(device, SIGINT), 0);
    const QString out = QString::fromUtf8(device.readAllStandardOutput());
    // The log gives codes in decimal: the reply code 0x22 appears as 34. One string holds both
    // lines, so the answer must directly follow its command.
    EXPECT_TRUE(out.contains("<- 02 local-port ch=1 port=10001\n-> 34 ch=1 port=10001\n"))
        << out.toStdString();
    EXPECT_TRUE(client.WaitForDisconnect());
}

TEST(DeviceProgram, RefusesBadUsageInOneLineAndPointsAtHelp) {
    // The cases cover both spellings of an option's value, a separate argument and one after an
    // equals sign. The last one gives two addresses a single state file, which is refused in
    // favour of a directory.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--listen", "198.51.100.7"}, "not a loopback address"},
        {{"--listen=0.0.0.0"}, "not a loopback address"},
        {{"--chunk", "x"}, "--chunk needs a number"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--listen", "127.0.21.20-127.0.21.21", "--state", "s.txt"}, "use --state-dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess device;
        device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), c.args);
        ASSERT_TRUE(device.waitForFinished(5000));
        // Wrong usage ends with status 2, while a state file that cannot be read ends with status
        // 1.
        EXPECT_EQ(device.exitCode(), 2);
        const QString err = QString::fromUtf8(device.readAllStandardError());
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        // Exactly one line of error and one of advice. The text ends in a newline, and skipping
        // empty parts keeps the piece after it from being counted.
        ASSERT_EQ(lines.size(), 2) << err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("quillet-device: ")) << err.toStdString();
        EXPECT_TRUE(lines[0].contains(c.says)) << err.toStdString();
        EXPECT_EQ(lines[1], "Try 'quillet-device --help' for more information.");
        EXPECT_TRUE(device.readAllStandardOutput().isEmpty());
    }
}

TEST(DeviceProgram, HelpAndVersionGoToStdout) {
    QProcess help;
    help.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    EXPECT_TRUE(text.startsWith("Usage: quillet-device [options]\n")) << text.toStdString();
    // Every option is listed the way man page generators read option lines.
    for (const char* option : {"\n  --listen=ADDR ", "\n  --state-dir=DIR ", "\n  --close-after=N ",
                               "\n  --verbose ", "\n  -h, --help ", "\n  -v, --version "}) {
        // The leading newline and two blanks pin the option to the start of a line, so a mention
        // inside running text does not match.
        EXPECT_TRUE(text.contains(option)) << option;
    }

    QProcess version;
    version.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), {"--version"});
    ASSERT_TRUE(version.waitForFinished(5000));
    EXPECT_EQ(version.exitCode(), 0);
    // Checks the major version alone, so a change of the minor number leaves this test passing.
    EXPECT_TRUE(version.readAllStandardOutput().startsWith("quillet-device 1."));
}

TEST(DeviceProgram, RefusesAnUnreadableStateFile) {
    QTemporaryDir dir;
    QFile file(dir.filePath("state.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The value is not an IP address, so reading fails on the first line, and the message has to
    // name that line.
    file.write("ip nowhere\n");
    file.close();
    QProcess device;
    device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM),
                 {"--listen", "127.0.1.102", "--state", dir.filePath("state.txt")});
    ASSERT_TRUE(device.waitForFinished(5000));
    EXPECT_EQ(device.exitCode(), 1);
    EXPECT_TRUE(device.readAllStandardError().contains("line 1"));
}

// 127.0.21.x and 127.0.22.x: several addresses in one process.

TEST(DeviceProgram, ServesEveryListenAddressAsADeviceOfItsOwn) {
    QTemporaryDir dir;
    // The option is given twice, once with a range and once with a single address, which makes
    // four devices: .1, .2, .3 and .9.
    const QStringList args = {"--listen",   "127.0.21.1-127.0.21.3", "--listen",
                              "127.0.21.9", "--state-dir",           dir.path(),
                              "--verbose"};
    QProcess device;
    ASSERT_TRUE(StartDevice(device, args));
    {
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.21.9"));
        client.Send(
            QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"));
        EXPECT_EQ(client.Take(111).size(), 111);
        TestClient other;
        ASSERT_TRUE(other.Connect("127.0.21.2"));
        other.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        EXPECT_EQ(HexText(other.Take(100)), HexText(FactoryBlock()));
    }
    EXPECT_EQ(StopDevice(device, SIGTERM), 0);
    // Every address is announced; every verbose line names the device it belongs to.
    const QString out = QString::fromUtf8(device.readAllStandardOutput());
    // The third entry is one string of four lines, so they must be adjacent and in this order: the
    // command, its answer, the channel listening on its new port, then the confirm.
    for (const char* line : {"quillet-device listening on 127.0.21.3:65530\n",
                             "quillet-device listening on 127.0.21.9:65530\n",
                             "127.0.21.9 <- 02 local-port ch=1 port=4321\n"
                             "127.0.21.9 -> 34 ch=1 port=4321\n"
                             "127.0.21.9 ch1 listening on 127.0.21.9:4321\n"
                             "127.0.21.9 <- 17 confirm\n",
                             "127.0.21.2 <- 18 query\n"}) {
        EXPECT_TRUE(out.contains(line)) << line << "\nin\n" << out.toStdString();
    }
    // Three commands were sent in all: the port change and the confirm to .9, and the query to .2.
    EXPECT_EQ(out.count(" <- "), 3);
    // State files are named after the address. The confirm wrote one for .9, while .2 was merely
    // queried and has none.
    EXPECT_TRUE(QFile::exists(dir.filePath("127.0.21.9.state")));
    EXPECT_FALSE(QFile::exists(dir.filePath("127.0.21.2.state")));

    QProcess again;
    ASSERT_TRUE(StartDevice(again, args));
    // After the restart .9 comes back with 4321 from its file, and .1, which has no file, with the
    // factory port 10001.
    for (const auto& [address, port] :
         {std::pair{"127.0.21.9", "10 E1"}, std::pair{"127.0.21.1", "27 11"}}) {
        TestClient client;
        ASSERT_TRUE(client.Connect(address));
        client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        EXPECT_EQ(HexText(client.Take(100).mid(16, 2)), port) << address;
    }
    EXPECT_EQ(StopDevice(again, SIGTERM), 0);
}

TEST(DeviceProgram, AnswersTwoHundredFiftyDevicesAtOnce) {
    QProcess device;
    ASSERT_TRUE(StartDevice(device, {"--listen", "127.0.22.1-127.0.22.250"}));
    // All 250 connect and ask at once; one event loop serves them all.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 1; i <= 250; ++i) {
        auto& c = clients.emplace_back(std::make_unique<QTcpSocket>());
        // The lambda holds the raw socket pointer by value because c refers to a vector element,
        // and that reference goes stale when the vector grows. The socket itself stays in place.
        QObject::connect(c.get(), &QTcpSocket::connected, c.get(), [s = c.get()] {
            s->write(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        });
        c->connectToHost(QHostAddress(QStringLiteral("127.0.22.%1").arg(i)), 65530);
    }
    // Counts buffered bytes without reading them, so that the whole block is still there for the
    // comparison below.
    const auto answered = [&] {
        return std::count_if(clients.begin(), clients.end(),
                             [](const auto& c) { return c->bytesAvailable() >= 100; });
    };
    EXPECT_TRUE(quillet::test::WaitFor([&] { return answered() == 250; }, 10000)) << answered();
    // Comparing everything received also catches surplus bytes, which the count of at least 100
    // would let pass.
    for (auto& c : clients) EXPECT_EQ(c->readAll(), FactoryBlock());
    EXPECT_EQ(StopDevice(device, SIGTERM), 0);
}

}  // namespace
