// The quillet-device command line, parsed in-process.

#include <gtest/gtest.h>

#include "emulator/CommandLine.h"

namespace {

TEST(DeviceCommandLine, ReadsEveryOption) {
    DeviceCommandLine cmd;
    QString error;
    ASSERT_TRUE(
        ParseDeviceCommandLine({"--listen",       "127.0.1.9",   "--state",    "s.txt",
                                "--chunk",        "3",           "--delay",    "40",
                                "--garbage",      "--seed",      "4294967295", "--short-block",
                                "--fail-changes", "--chip-id",   "--ack",      "--mac-fail",
                                "--close-after",  "5",           "--silent",   "--no-read",
                                "--verbose",      "--move-on-ip"},
                               cmd, &error))
        << error.toStdString();
    const EmulatorOptions& o = cmd.options;
    EXPECT_EQ(cmd.listenAddresses, QList<QHostAddress>{QHostAddress("127.0.1.9")});
    EXPECT_EQ(o.stateFile, "s.txt");
    EXPECT_EQ(o.chunk, 3);
    EXPECT_EQ(o.delayMs, 40);
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.closeAfter, 5);
    EXPECT_TRUE(o.garbage && o.shortBlock && o.failChanges && o.chipId && o.ack && o.macFail &&
                o.silent && o.noRead && o.verbose && o.moveOnIp);
    EXPECT_FALSE(o.allowRemote);
    EXPECT_FALSE(cmd.help);
}

TEST(DeviceCommandLine, TakesValuesAfterAnEqualsSignAndStopsAtDoubleDash) {
    DeviceCommandLine cmd;
    QString error;
    ASSERT_TRUE(ParseDeviceCommandLine({"--listen=127.0.20.30-127.0.20.31", "--chunk=7", "--delay",
                                        "5", "--delay=9", "--state-dir=d", "--"},
                                       cmd, &error))
        << error.toStdString();
    EXPECT_EQ(cmd.listenAddresses,
              (QList<QHostAddress>{QHostAddress("127.0.20.30"), QHostAddress("127.0.20.31")}));
    EXPECT_EQ(cmd.options.chunk, 7);
    EXPECT_EQ(cmd.options.delayMs, 9);  // the last one given
    EXPECT_EQ(cmd.stateDir, "d");

    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h", "--chunk=x"}}) {
        EXPECT_TRUE(ParseDeviceCommandLine(args, cmd, nullptr)) << args.join(' ').toStdString();
        EXPECT_TRUE(cmd.help);
    }
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"-v"}}) {
        ASSERT_TRUE(ParseDeviceCommandLine(args, cmd, nullptr)) << args.join(' ').toStdString();
        EXPECT_TRUE(cmd.version);
        EXPECT_FALSE(cmd.help);
    }
}

TEST(DeviceCommandLine, DefaultsToLoopbackAndAllowsRemoteOnlyWhenAsked) {
    DeviceCommandLine cmd;
    // With no --listen at all the list is not empty but holds the IPv4 loopback address.
    ASSERT_TRUE(ParseDeviceCommandLine({}, cmd, nullptr));
    EXPECT_EQ(cmd.listenAddresses, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_TRUE(ParseDeviceCommandLine({"--listen", "::1"}, cmd, nullptr));
    EXPECT_TRUE(ParseDeviceCommandLine({"--listen", "0.0.0.0", "--allow-remote"}, cmd, nullptr));
    EXPECT_TRUE(cmd.options.allowRemote);
}

TEST(DeviceCommandLine, ListensOnEveryAddressAndRangeGiven) {
    DeviceCommandLine cmd;
    QString error;
    ASSERT_TRUE(ParseDeviceCommandLine({"--listen", "127.0.20.254-127.0.21.1", "--listen", "::1",
                                        "--listen", "127.0.20.7-127.0.20.7", "--state-dir", "d"},
                                       cmd, &error))
        << error.toStdString();
    const QList<QHostAddress> expected = {
        QHostAddress("127.0.20.254"), QHostAddress("127.0.20.255"), QHostAddress("127.0.21.0"),
        QHostAddress("127.0.21.1"),   QHostAddress("::1"),          QHostAddress("127.0.20.7")};
    EXPECT_EQ(cmd.listenAddresses, expected);
    EXPECT_EQ(cmd.stateDir, "d");
    EXPECT_TRUE(cmd.options.stateFile.isEmpty());

    // --allow-remote counts wherever it stands.
    ASSERT_TRUE(ParseDeviceCommandLine({"--listen", "198.51.100.1-198.51.100.2", "--allow-remote"},
                                       cmd, &error))
        << error.toStdString();
    // cmd held six addresses from the parse above; two here means that a new parse replaces the
    // list instead of adding to it.
    EXPECT_EQ(cmd.listenAddresses.size(), 2);
    // --state still serves a single address.
    EXPECT_TRUE(ParseDeviceCommandLine({"--listen", "127.0.20.1", "--state", "s"}, cmd, nullptr));
}

TEST(DeviceCommandLine, RefusesBadArguments) {
    const struct {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--", "--verbose"}, "unexpected argument '--verbose'"},
        {{"--chunk"}, "option '--chunk' needs a value"},
        {{"--verbose=yes"}, "option '--verbose' takes no value"},
        {{"--chunk=x"}, "needs a number"},
        {{"--chunk", "-1"}, "needs a number"},
        {{"--delay", "soon"}, "needs a number"},
        {{"--close-after", "99999999999"}, "needs a number"},
        {{"--seed", "4294967296"}, "needs a number"},
        {{"--state", ""}, "needs a file name"},
        {{"--listen", "device.local"}, "needs an IP address"},
        {{"--listen", "198.51.100.7"}, "not a loopback address"},
        {{"--listen", "0.0.0.0"}, "not a loopback address"},
        {{"--listen", "127.0.20.9-127.0.20.1"}, "ends before it starts"},
        {{"--listen", "127.0.20.1-::1"}, "range of IPv4 addresses"},
        {{"--listen", "127.0.20.1-"}, "range of IPv4 addresses"},
        {{"--listen", "127.0.0.0-127.0.16.0"}, "more than 4096"},
        {{"--listen", "127.255.255.254-128.0.0.1"}, "refusing to listen on 128.0.0.0"},
        {{"--listen", "127.0.20.1-127.0.20.3", "--listen", "127.0.20.3"}, "given twice"},
        {{"--listen", "127.0.20.1-127.0.20.2", "--state", "s.txt"}, "use --state-dir"},
        {{"--state", "s.txt", "--state-dir", "d"}, "exclude each other"},
        {{"--state-dir", ""}, "needs a directory name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        DeviceCommandLine cmd;
        QString error;
        EXPECT_FALSE(ParseDeviceCommandLine(c.args, cmd, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

}  // namespace
