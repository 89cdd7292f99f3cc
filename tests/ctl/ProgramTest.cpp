// The quillet-ctl program itself: help and version for people and for man-page generators,
// and the exit code and one-line errors of bad usage. No device is contacted.

#include <gtest/gtest.h>

#include <QProcess>

namespace {

// Runs the built quillet-ctl as a child process and judges it by what a shell user would see. Ctl
// collects the exit code and both output streams into a Ran, and the tests compare these with the
// expected texts.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// The arguments go to the program as a list, without a shell, so they need no quoting. The streams
// are read after the process has ended, when their output is complete.
Ran Ctl(const QStringList& args) {
    QProcess p;
    p.start(QUILLET_CTL_PROGRAM, args);
    EXPECT_TRUE(p.waitForFinished(10000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Program, HelpAndVersion) {
    const Ran help = Ctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quillet-ctl [options] command [arguments...]\n"))
        << help.out.toStdString();
    for (const char* section :
         {"\nOptions:\n", "\nCommands:\n", "\nExit status:\n", "\nExamples:\n"})
        EXPECT_TRUE(help.out.contains(section)) << section;
    for (const char* option : {"--json", "--dry-run", "--jobs <N>", "--inventory <FILE>",
                               "--connect-timeout <S>", "--reply-timeout <S>", "--from-clock"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    // Help that was asked for goes to standard output alone; usage errors below do the opposite.
    EXPECT_TRUE(help.err.isEmpty());

    const Ran version = Ctl({"--version"});
    EXPECT_EQ(version.code, 0);
    // Only the major version is fixed here.
    EXPECT_TRUE(version.out.startsWith("quillet-ctl 1.")) << version.out.toStdString();
}

TEST(Program, BadUsageIsOneLineAndExitTwo) {
    // After "--" an argument is no longer an option, so "--json" is refused as an address.
    const struct {
        QStringList args;
        const char* first;
    } cases[] = {
        {{}, "quillet-ctl: a command is needed"},
        {{"show", "--jobs=4", "127.0.40.90"}, "quillet-ctl: --jobs does not go with show"},
        {{"show", "--", "--json"}, "quillet-ctl: '--json' is not a dotted IPv4 address"},
        {{"scan", "--reply-timeout=0", "127.0.40.90"},
         "quillet-ctl: --reply-timeout needs a number of seconds above 0, not '0'"},
    };
    for (const auto& c : cases) {
        const Ran r = Ctl(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        // split drops the newline and gives one empty element for empty output, so first() is
        // valid even then.
        EXPECT_EQ(r.err.split('\n').first(), c.first) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

}  // namespace
