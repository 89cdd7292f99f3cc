// The quillet-device program itself: started with QProcess, spoken to over loopback, stopped
// with a signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QtTest/QTest>

#include "EmulatorTestSupport.h"
#include "support/test_env.h"

using emulator_test::FactoryBlock;
using emulator_test::Hex;
using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

// Starts the program and waits for its "listening" line.
bool StartDevice(QProcess& process, const QStringList& args) {
    process.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), args);
    if (!process.waitForStarted(5000)) return false;
    return QTest::qWaitFor(
        [&] {
            // canReadLine() holds off until a whole line is there, so a half-written one is not
            // consumed. Each poll takes one line, and lines before the expected one are dropped.
            return process.canReadLine() &&
                   process.readLine().startsWith("quillet-device listening");
        },
        5000);
}

// The process must still be running, as its id is needed for the signal. A program that dies from
// an unhandled signal reports CrashExit, so NormalExit shows that it caught the signal and ended
// by itself.
int StopDevice(QProcess& process, int signal) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
}

// 127.0.1.100 onwards: one address per test case.

TEST(DeviceProgram, AnswersAndStopsCleanlyOnSigterm) {
    // Declared ahead of both processes so that the state file is still there for the second one.
    quillet::test::TempDir dir;
    const QStringList args = {"--listen", "127.0.1.100", "--state", dir.file("state.txt")};
    QProcess device;
    ASSERT_TRUE(StartDevice(device, args));
    {
        // The inner scope closes this client before the signal is sent.
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.1.100"));
        client.Send(Hex("FA FB 12 01 5C 00 00 FC FD"));
        EXPECT_EQ(HexText(client.Take(100)), HexText(FactoryBlock()));
        // Two frames in one write: set channel 1's local port to 0x10E1 = 4321, then confirm. The
        // 111 bytes expected are the 11-byte answer to the change plus 100 for the confirmation.
        client.Send(Hex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"));
        EXPECT_EQ(client.Take(111).size(), 111);
    }
    EXPECT_EQ(StopDevice(device, SIGTERM), 0);

    // The confirmed port is there again after a restart from the same file.
    QProcess again;
    ASSERT_TRUE(StartDevice(again, args));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.100"));
    client.Send(Hex("FA FB 12 01 5C 00 00 FC FD"));
    // The first local port follows 4 header bytes and 12 bytes of IP, mask and gateway, hence
    // offset 16.
    EXPECT_EQ(HexText(client.Take(100).mid(16, 2)), "10 E1");
    EXPECT_EQ(StopDevice(again, SIGTERM), 0);
}

TEST(DeviceProgram, StopsCleanlyOnSigintWithAClientConnected) {
    QProcess device;
    ASSERT_TRUE(StartDevice(device, {"--listen", "127.0.1.101", "--verbose"}));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.101"));
    // 0x2711 is 10001, the port the log below shows. The reply code 0x22 appears there in decimal,
    // as 34.
    client.Send(Hex("FA FB 02 03 01 27 11 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(11)), "FA FB 22 03 01 27 11 00 00 FC FD");
    EXPECT_EQ(StopDevice(device, SIGINT), 0);
    // Read after the program has ended, so the output is complete. StartDevice has already taken
    // the lines up to the listening one.
    const QString out = QString::fromUtf8(device.readAllStandardOutput());
    EXPECT_TRUE(out.contains("<- 02 local-port ch=1 port=10001\n-> 34 ch=1 port=10001\n"))
        << out.toStdString();
    // The client never closes its side, so the disconnect must come from the device's end.
    EXPECT_TRUE(client.WaitForDisconnect());
}

TEST(DeviceProgram, RefusesBadUsage) {
    const struct {
        QStringList args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--listen", "198.51.100.7"}, 2, "not a loopback address"},
        {{"--listen", "0.0.0.0"}, 2, "not a loopback address"},
        {{"--chunk", "x"}, 2, "Usage: quillet-device"},
        {{"--frobnicate"}, 2, "Usage: quillet-device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess device;
        // Started directly rather than through StartDevice, since a refused command line ends the
        // program without a listening line.
        device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), c.args);
        ASSERT_TRUE(device.waitForFinished(5000));
        EXPECT_EQ(device.exitCode(), c.exitCode);
        EXPECT_TRUE(device.readAllStandardError().contains(c.says));
    }
}

TEST(DeviceProgram, RefusesAnUnreadableStateFile) {
    quillet::test::TempDir dir;
    QFile file(dir.file("state.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ip nowhere\n");
    // Closing writes the buffered text out before the program reads the file.
    file.close();
    QProcess device;
    device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM),
                 {"--listen", "127.0.1.102", "--state", dir.file("state.txt")});
    ASSERT_TRUE(device.waitForFinished(5000));
    // Exit code 1 sets a bad state file apart from bad usage, which gives 2.
    EXPECT_EQ(device.exitCode(), 1);
    EXPECT_TRUE(device.readAllStandardError().contains("line 1"));
}

}  // namespace
