// The quillet-device command line, parsed in-process.

#include <gtest/gtest.h>

#include "emulator/CommandLine.h"

namespace {

// The seed 4294967295 is the largest unsigned 32-bit number, so a signed parse would fail here.
TEST(DeviceCommandLine, ReadsEveryOption) {
    DeviceCommandLine cmd;
    QString error;
    ASSERT_TRUE(ParseDeviceCommandLine(
        {"--listen",       "127.0.1.9", "--state",   "s.txt",      "--chunk",       "3",
         "--delay",        "40",        "--garbage", "--seed",     "4294967295",    "--short-block",
         "--fail-changes", "--chip-id", "--ack",     "--mac-fail", "--close-after", "5",
         "--silent",       "--no-read", "--verbose"},
        cmd, &error))
        << error.toStdString();
    const EmulatorOptions& o = cmd.options;
    EXPECT_EQ(cmd.listenAddress, QHostAddress("127.0.1.9"));
    EXPECT_EQ(o.stateFile, "s.txt");
    EXPECT_EQ(o.chunk, 3);
    EXPECT_EQ(o.delayMs, 40);
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.closeAfter, 5);
    // The flags share one check, so a failure does not tell which one was missed.
    EXPECT_TRUE(o.garbage && o.shortBlock && o.failChanges && o.chipId && o.ack && o.macFail &&
                o.silent && o.noRead && o.verbose);
    // Neither of these two was on the command line, so they must keep their defaults.
    EXPECT_FALSE(o.allowRemote);
    EXPECT_FALSE(cmd.help);
}

TEST(DeviceCommandLine, DefaultsToLoopbackAndAllowsRemoteOnlyWhenAsked) {
    DeviceCommandLine cmd;
    // An empty command line is valid, and a null error pointer is accepted when parsing succeeds.
    ASSERT_TRUE(ParseDeviceCommandLine({}, cmd, nullptr));
    EXPECT_EQ(cmd.listenAddress, QHostAddress("127.0.0.1"));
    EXPECT_TRUE(ParseDeviceCommandLine({"--listen", "::1"}, cmd, nullptr));
    // The permission stands after the address it applies to, so the address cannot be judged
    // before the whole line is read.
    EXPECT_TRUE(ParseDeviceCommandLine({"--listen", "0.0.0.0", "--allow-remote"}, cmd, nullptr));
    EXPECT_TRUE(cmd.options.allowRemote);
}

TEST(DeviceCommandLine, RefusesBadArguments) {
    const struct {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option"},
        {{"extra"}, "unknown option"},
        {{"--chunk"}, "needs a value"},
        {{"--chunk", "-1"}, "needs a number"},
        {{"--delay", "soon"}, "needs a number"},
        {{"--close-after", "99999999999"}, "needs a number"},
        {{"--seed", "4294967296"}, "needs a number"},
        {{"--state", ""}, "needs a file name"},
        {{"--listen", "device.local"}, "needs an IP address"},
        {{"--listen", "198.51.100.7"}, "not a loopback address"},
        {{"--listen", "0.0.0.0"}, "not a loopback address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A fresh result for each case keeps one refusal from colouring the next.
        DeviceCommandLine cmd;
        QString error;
        EXPECT_FALSE(ParseDeviceCommandLine(c.args, cmd, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

}  // namespace
