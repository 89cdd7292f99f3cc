// The quillet-ctl program itself: help and version for people and for man-page generators,
// the exit code and one-line errors of bad usage, and Ctrl+C (on 127.0.44.x).

#include <gtest/gtest.h>
#include <signal.h>

#include <QHostAddress>
#include <QProcess>

#include "emulator/DeviceFleet.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace {

using quillet::test::ProgramRun;

ProgramRun Ctl(const QStringList& args) {
    return quillet::test::RunProgram(QStringLiteral(QUILLET_CTL_PROGRAM), args);
}

TEST(Program, HelpAndVersion) {
    const ProgramRun help = Ctl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quillet-ctl [options] command [arguments...]\n"))
        << help.out.toStdString();
    for (const char* section :
         {"\nOptions:\n", "\nCommands:\n", "\nExit status:\n", "\nExamples:\n"})
        EXPECT_TRUE(help.out.contains(section)) << section;
    for (const char* option :
         {"--json", "--dry-run", "--jobs <N>", "--inventory <FILE>", "--connect-timeout <S>",
          "--reply-timeout <S>", "--from-clock", "--store <WHEN>", "--unverified"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    EXPECT_TRUE(help.err.isEmpty());

    const ProgramRun version = Ctl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("quillet-ctl 1.")) << version.out.toStdString();
}

TEST(Program, BadUsageIsOneLineAndExitTwo) {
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
        const ProgramRun r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err.split('\n').first(), c.first) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(Program, CtrlCConfirmsNothingAndReportsWhatWasDone) {
    EmulatorOptions slow;
    slow.delayMs = 300;  // time enough for the signal to arrive while a reply is awaited
    DeviceFleet fleet(slow);
    QList<QHostAddress> addresses;
    for (int i = 1; i <= 4; ++i) addresses << QHostAddress(QStringLiteral("127.0.44.%1").arg(i));
    ASSERT_TRUE(fleet.listen(addresses)) << fleet.errorString().toStdString();
    QList<int> codes;
    QObject::connect(
        &fleet, &DeviceFleet::frameReceived,
        [&](const QHostAddress&, const QByteArray& frame) { codes << uint8_t(frame[2]); });

    // The devices answer on this thread's event loop, so the program runs beside it.
    QProcess p;
    p.start(QUILLET_CTL_PROGRAM, {"set", "127.0.44.1", "channel.1.local_port=4001",
                                  "channel.2.local_port=4002", "channel.3.local_port=4003"});
    ASSERT_TRUE(quillet::test::WaitFor([&] { return codes.contains(2); }, 5000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(quillet::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0],
              "127.0.44.1 failed commands=2 step=interrupted: interrupted before set-local-port; "
              "changes sent but not stored; run: quillet-ctl store 127.0.44.1");
    EXPECT_TRUE(lines[1].startsWith("summary: set 1 devices: 0 ok, 1 failed, 0 not started; "))
        << lines[1].toStdString();
    EXPECT_EQ(codes, (QList<int>{18, 2})) << "the command in flight finished, nothing followed";
}

}  // namespace
