// The quillet-ctl program itself: help and version for people and for man-page generators,
// the exit code and one-line errors of bad usage, Ctrl+C (on 127.0.44.x), the window's language
// for its reports, and a scan under a low descriptor limit (on 127.0.47.x).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "emulator/DeviceFleet.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace {

using quillet::test::ProgramRun;

// Runs the built program with args and returns its exit code, stdout and stderr apart, so a test
// can require text on one stream and nothing on the other. The path is a macro that must expand to
// a string literal, since QStringLiteral takes nothing else.
ProgramRun Ctl(const QStringList& args) {
    return quillet::test::RunProgram(QStringLiteral(QUILLET_CTL_PROGRAM), args);
}

TEST(Program, HelpAndVersion) {
    const ProgramRun help = Ctl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quillet-ctl [options] command [arguments...]\n"))
        << help.out.toStdString();
    // The newlines around each heading make it a line of its own, so the same word inside a
    // sentence does not satisfy the check.
    for (const char* section :
         {"\nOptions:\n", "\nCommands:\n", "\nExit status:\n", "\nExamples:\n"})
        EXPECT_TRUE(help.out.contains(section)) << section;
    // Options that take a value are searched with their placeholder, so renaming <N> or <WHEN> in
    // the help text means changing this list too.
    for (const char* option :
         {"--json", "--dry-run", "--jobs <N>", "--inventory <FILE>", "--connect-timeout <S>",
          "--reply-timeout <S>", "--from-clock", "--force", "--with-addresses", "--template",
          "--store <WHEN>", "--unverified"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    // The fleet example applies a template: a whole export would give every device its IP.
    EXPECT_TRUE(
        help.out.contains("quillet-ctl export 10.0.0.21 --template -o site.json\n"
                          "                             keep a device's configuration, "
                          "not its IP and MAC\n"
                          "  quillet-ctl apply site.json 10.0.0.21-10.0.0.40"));
    // Help that was asked for is a result: it goes to stdout, and stderr stays empty.
    EXPECT_TRUE(help.err.isEmpty());

    const ProgramRun version = Ctl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the major number is fixed here, so a minor release does not touch this test.
    EXPECT_TRUE(version.out.startsWith("quillet-ctl 1.")) << version.out.toStdString();
}

TEST(Program, BadUsageIsOneLineAndExitTwo) {
    // The rows are no command at all, an option that belongs to other commands, an option's name
    // after "--", which is then read as an address, and zero where the number must be above it.
    // Each `first` is the complete first line of stderr, without its newline.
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
        // split() returns at least one element even for empty text, so first() is valid when the
        // program printed nothing, and the comparison then fails with the arguments shown.
        EXPECT_EQ(r.err.split('\n').first(), c.first) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// The signal lands while the answer to the first port change is outstanding. The program is
// expected to finish that exchange, send neither the other two changes nor the confirm, and report
// the device as changed but not stored.
TEST(Program, CtrlCConfirmsNothingAndReportsWhatWasDone) {
    EmulatorOptions slow;
    slow.delayMs = 300;  // time enough for the signal to arrive while a reply is awaited
    DeviceFleet fleet(slow);
    QList<QHostAddress> addresses;
    for (int i = 1; i <= 4; ++i) addresses << QHostAddress(QStringLiteral("127.0.44.%1").arg(i));
    ASSERT_TRUE(fleet.listen(addresses)) << fleet.errorString().toStdString();
    QList<int> codes;
    // Byte 2 of a frame is its command code, after the two start bytes FA FB. The list therefore
    // holds what the device received, in order, independent of what the program reports.
    QObject::connect(
        &fleet, &DeviceFleet::frameReceived,
        [&](const QHostAddress&, const QByteArray& frame) { codes << uint8_t(frame[2]); });

    // The devices answer on this thread's event loop, so the program runs beside it.
    QProcess p;
    p.start(QUILLET_CTL_PROGRAM, {"set", "127.0.44.1", "channel.1.local_port=4001",
                                  "channel.2.local_port=4002", "channel.3.local_port=4003"});
    // Code 2 in the list means the first change has reached the device while its answer is still
    // held back for 300 ms. Waiting for the frame instead of a fixed time puts the signal inside
    // that gap however slowly the program starts.
    ASSERT_TRUE(quillet::test::WaitFor([&] { return codes.contains(2); }, 5000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(quillet::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 5000));
    // QProcess reports a process ended by a signal as CrashExit, so NormalExit shows that the
    // program handled SIGINT and left by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One line for the device and one for the summary; the assertion also guards the two index
    // accesses below.
    ASSERT_EQ(lines.size(), 2);
    // commands=2 counts the query and the first port change. The step named in the text is the one
    // that was about to run, the change of channel 2.
    EXPECT_EQ(lines[0],
              "127.0.44.1 failed commands=2 step=interrupted: interrupted before set-local-port; "
              "changes sent but not stored; run: quillet-ctl store 127.0.44.1");
    EXPECT_TRUE(lines[1].startsWith("summary: set 1 device: 0 ok, 1 failed, 0 not started; "))
        << lines[1].toStdString();
    EXPECT_EQ(codes, (QList<int>{18, 2})) << "the command in flight finished, nothing followed";
}

// The value of an environment variable for the programs a test starts, restored after.
class ScopedEnv {
  public:
    // The old value is read in the initialisers, before the body overwrites it. Only the pointer
    // to the name is kept, so the name must outlive the object; the callers pass string literals.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    const char* m_name;
    QByteArray m_old;
    // qgetenv() gives an empty array for an unset variable as well as for an empty one. This flag
    // tells them apart, so that a variable that was unset is removed again and not left behind
    // empty.
    bool m_had;
};

// A record of zeros reads the same for every channel.
QString ZeroReport(const char* head, const char* channel) {
    // The texts are UTF-8, because one of the two languages is Chinese. Only the channel text goes
    // through arg(), which puts 1 to 8 in place of %1; the head is used as it stands.
    QString out = QString::fromUtf8(head);
    for (int ch = 1; ch <= 8; ++ch) out += QString::fromUtf8(channel).arg(ch);
    return out;
}

TEST(Program, HistoryIsInTheWindowsLanguage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("users.dat");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 284 bytes is the exact size of a record; any other size is refused.
    file.write(QByteArray(284, '\0'));
    file.close();
    // The first two rows set the variable against the locale: "C" alone gives Chinese and en_US
    // alone gives English, as the later rows show, so these pass only if QUILLET_LANG wins.
    const struct {
        const char* lang;
        const char* locale;
        const char* head;
        const char* channel;
    } cases[] = {
        {"en", "C",
         "\nThe device's IP settings:\n\n  IP address 0.0.0.0, mask 0.0.0.0, gateway 0.0.0.0\n",
         "----------------------------------------------\nChannel %1:\n  Local port 0, mode: TCP "
         "server\n  Remote IP 0.0.0.0, remote port 0\n  Serial settings: baud rate 0, data bits "
         "0, stop bits 0, no parity\n"},
        {"zh", "en_US.UTF-8", "\n IP:0.0.0.0\n Mask:0.0.0.0\n Gate:0.0.0.0\n",
         "----------------------------------------------\n%1号通道配置:\n  本地端口号0,   "
         "端口处于服务器工作模式\n  远端IP地址设置  0.0.0.0 : 0\n  UART串口配置: 波特率 0, "
         "数据位 0, 停止位0, 无校验\n"},
        // Unset, the locale decides, as for the window.
        {nullptr, "en_US.UTF-8",
         "\nThe device's IP settings:\n\n  IP address 0.0.0.0, mask 0.0.0.0, gateway 0.0.0.0\n",
         "----------------------------------------------\nChannel %1:\n  Local port 0, mode: TCP "
         "server\n  Remote IP 0.0.0.0, remote port 0\n  Serial settings: baud rate 0, data bits "
         "0, stop bits 0, no parity\n"},
        {nullptr, "de_DE.UTF-8",
         "\nThe device's IP settings:\n\n  IP address 0.0.0.0, mask 0.0.0.0, gateway 0.0.0.0\n",
         "----------------------------------------------\nChannel %1:\n  Local port 0, mode: TCP "
         "server\n  Remote IP 0.0.0.0, remote port 0\n  Serial settings: baud rate 0, data bits "
         "0, stop bits 0, no parity\n"},
        {nullptr, "C", "\n IP:0.0.0.0\n Mask:0.0.0.0\n Gate:0.0.0.0\n",
         "----------------------------------------------\n%1号通道配置:\n  本地端口号0,   "
         "端口处于服务器工作模式\n  远端IP地址设置  0.0.0.0 : 0\n  UART串口配置: 波特率 0, "
         "数据位 0, 停止位0, 无校验\n"},
    };
    for (const auto& c : cases) {
        // A null lang sets the variable to an empty value and does not remove it. The rows without
        // a language expect the program to treat that as no choice made.
        ScopedEnv lang("QUILLET_LANG", c.lang ? QByteArray(c.lang) : QByteArray());
        // LC_ALL outranks LANG and the other LC_ variables, so the settings of the machine running
        // the test do not matter.
        ScopedEnv all("LC_ALL", c.locale);
        const ProgramRun r = Ctl({"history", path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, ZeroReport(c.head, c.channel))
            << (c.lang ? c.lang : "unset") << ", " << c.locale;
        // The program's own texts stay English.
        const ProgramRun bad = Ctl({"history", dir.filePath("none.dat")});
        EXPECT_EQ(bad.err, dir.filePath("none.dat") + ": no such file\n");
    }
}

// 250 devices and a limit of 64 descriptors (soft and hard, so it cannot be raised): the jobs
// are fewer than asked, and every device is found.
TEST(Program, ScanFindsEveryDeviceUnderALowDescriptorLimit) {
    DeviceFleet fleet;
    QList<QHostAddress> addresses;
    for (int i = 1; i <= 250; ++i) addresses << QHostAddress(QStringLiteral("127.0.47.%1").arg(i));
    ASSERT_TRUE(fleet.listen(addresses)) << fleet.errorString().toStdString();

    QProcess p;
    // The modifier runs in the child between fork and exec. The limit thus binds only the program,
    // while this process keeps the descriptors it needs for its 250 listening devices. Only
    // async-signal-safe work belongs here; setrlimit() is a bare system call.
    p.setChildProcessModifier([] {
        const struct rlimit low = {64, 64};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    p.start(QUILLET_CTL_PROGRAM, {"scan", "127.0.47.0/24", "--jobs", "100000", "--json"});
    ASSERT_TRUE(quillet::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    ASSERT_GE(lines.size(), 2);
    // Each JSON object is a line of its own and the output ends with a newline, so the last
    // element of the split is empty and the summary is the one before it.
    const QJsonObject summary = QJsonDocument::fromJson(lines[lines.size() - 2]).object();
    // A /24 is scanned without its network and broadcast addresses: 256 - 2 = 254. Of these 250
    // have a device, and .251 to .254 refuse the connection.
    EXPECT_EQ(summary["devices"], 254);
    EXPECT_EQ(summary["found"], 250);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["refused"], 4);
    // Running short of descriptors must not be booked against an address, neither as a timeout nor
    // as another error.
    EXPECT_EQ(summary["timed_out"], 0);
    EXPECT_EQ(summary["other_errors"], 0);
}

}  // namespace
