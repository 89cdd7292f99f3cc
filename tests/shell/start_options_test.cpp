/*
 * Tests how quillet picks, creates and enters its data directory, and how it reads its command
 * line. The tests of EnterDataHome point XDG_DATA_HOME into a temporary directory, make the call
 * and look at the working directory afterwards. Environment and working directory belong to the
 * whole process, so scoped objects put both back. The command line tests pass tables of arguments
 * straight to the parsing functions; the last two start the built program and compare its exit
 * code and output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "shell/StartOptions.h"
#include "support/run_program.h"
#include "support/test_env.h"

namespace quillet::test {
namespace {

// Sets (or, with nullopt, unsets) one environment variable for the object's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name) {
        // A variable that was unset leaves m_previous empty, which the destructor must tell apart
        // from one set to the empty string: the first is unset again, the second is set to "".
        if (qEnvironmentVariableIsSet(name)) m_previous = qgetenv(name);
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { m_previous ? qputenv(m_name, *m_previous) : qunsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

TEST(DataHomeTest, FollowsXdgDataHomeOrFallsBackToHome) {
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toUtf8());
    // The empty string counts as unset, and a trailing slash in the variable must not double the
    // separator: "/srv/data/" gives "/srv/data/quillet".
    const QString fallback = home.path() + "/.local/share/quillet";
    const struct {
        std::optional<QByteArray> xdg;
        QString expected;
    } cases[] = {
        {QByteArray("/srv/data"), "/srv/data/quillet"},
        {QByteArray("/srv/data/"), "/srv/data/quillet"},
        {std::nullopt, fallback},
        {QByteArray(""), fallback},
        // Relative base directories are invalid and are to be ignored.
        {QByteArray("relative/data"), fallback},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(DataHomeDir(), c.expected)
            << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)").constData();
    }
}

TEST(DataHomeTest, EnteringCreatesThePrivateDirectoryAndKeepsWhatIsThere) {
    QTemporaryDir root;
    // Declared after root and so destroyed before it: the process has left the temporary directory
    // by the time that is removed.
    ScopedCurrentDir cwd(root.path());
    // Neither "missing" nor "share" exists yet, so the call has to create the parents as well.
    const QString base = root.filePath("missing/share");
    ScopedEnv xdg("XDG_DATA_HOME", base.toUtf8());
    const QString dir = base + "/quillet";

    ASSERT_TRUE(EnterDataHome());
    EXPECT_EQ(QDir::currentPath(), dir);
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    // QFileInfo also reports what the current user may do, in separate flags; the mask keeps the
    // owner, group and other bits, which must come to 0700.
    EXPECT_EQ(QFileInfo(dir).permissions() & (owner | others), owner)
        << "created for its owner only";

    // A later start finds the directory and the history in it.
    QFile history(dir + "/users.dat");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write("kept");
    history.close();
    // Stepping out first makes the second call prove that it changes directory itself.
    QDir::setCurrent(root.path());
    ASSERT_TRUE(EnterDataHome());
    EXPECT_EQ(QDir::currentPath(), dir);
    // The relative name resolves in the working directory, so the 4 bytes of "kept" show both that
    // it was entered and that the file was not truncated.
    EXPECT_EQ(QFileInfo(QStringLiteral("users.dat")).size(), 4);
}

TEST(DataHomeTest, AnUnusableDirectoryLeavesTheWorkingDirectory) {
    QTemporaryDir root;
    ScopedCurrentDir cwd(root.path());
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The first base is itself a regular file, the second has one as its parent; no directory can
    // be made under either.
    for (const QString& base : {root.filePath("file"), root.filePath("file/below")}) {
        ScopedEnv xdg("XDG_DATA_HOME", base.toUtf8());
        EXPECT_FALSE(EnterDataHome()) << base.toStdString();
        EXPECT_EQ(QDir::currentPath(), root.path());
    }
}

// Another user who may write in the data directory may put a link in place of users.dat, so
// such a directory is not entered; one that others may only read is.
TEST(DataHomeTest, OnlyADirectoryOfTheUsersOwnThatNoOneElseWritesIsEntered) {
    QTemporaryDir root;
    ScopedCurrentDir cwd(root.path());
    const QString base = root.filePath("share");
    ScopedEnv xdg("XDG_DATA_HOME", base.toUtf8());
    const QString dir = base + "/quillet";
    const QByteArray name = QFile::encodeName(dir);
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_TRUE(QDir().mkdir(root.filePath("private")));
    // With the link's target at 0700, the link case can be refused only for being a link, not for
    // the target's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath("private")).constData(), 0700), 0);
    const struct {
        const char* what;
        std::function<void()> make;
        bool entered;
    } cases[] = {
        {"group-writable", [&] { ASSERT_EQ(::mkdir(name.constData(), 0770), 0); }, false},
        {"writable by others", [&] { ASSERT_EQ(::mkdir(name.constData(), 0707), 0); }, false},
        {"world-writable with the sticky bit",
         [&] {
             // POSIX leaves mode bits beyond the permissions to the implementation in mkdir, so
             // the sticky bit is set by chmod.
             ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
             ASSERT_EQ(::chmod(name.constData(), 01777), 0);
         },
         false},
        {"a link to a private directory",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(root.filePath("private")).constData(),
                                 name.constData()),
                       0);
         },
         false},
        {"readable by others", [&] { ASSERT_EQ(::mkdir(name.constData(), 0755), 0); }, true},
    };
    for (const auto& c : cases) {
        // The previous case left a link or an empty directory under the name: unlink removes the
        // one, rmdir the other, and the call that does not apply just fails.
        SCOPED_TRACE(c.what);
        ::unlink(name.constData());
        ::rmdir(name.constData());
        // A usual umask of 022 would turn 0770 into 0750 and so drop the very write bit under
        // test. The old mask is back before EnterDataHome runs.
        const mode_t umask = ::umask(0);
        c.make();
        ::umask(umask);
        EXPECT_EQ(EnterDataHome(), c.entered);
        EXPECT_EQ(QDir::currentPath().toStdString(), (c.entered ? dir : root.path()).toStdString());
        QDir::setCurrent(root.path());
    }
}

TEST(DataHomeTest, AnotherUsersDirectoryIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    QTemporaryDir root;
    ScopedCurrentDir cwd(root.path());
    ScopedEnv xdg("XDG_DATA_HOME", root.path().toUtf8());
    const QByteArray name = QFile::encodeName(root.filePath("quillet"));
    // Mode 0700 rules out refusal for write access by others, so the owner alone decides.
    ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    EXPECT_FALSE(EnterDataHome());
    EXPECT_EQ(QDir::currentPath(), root.path());
}

// The words of the desktop entry's Exec line after the program name.
QStringList DesktopExecArguments() {
    QFile entry(QStringLiteral(QUILLET_DESKTOP_FILE));
    // The placeholder is no option, so the table case built from it fails and its message shows
    // the text.
    if (!entry.open(QIODevice::ReadOnly)) return {QStringLiteral("(no desktop entry)")};
    // MultilineOption lets ^ and $ match at each line; the first Exec line is taken, and without
    // one the capture and the word list are empty.
    const auto match =
        QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    QStringList words = match.captured(1).split(' ', Qt::SkipEmptyParts);
    if (!words.isEmpty()) words.removeFirst();
    return words;
}

TEST(StartOptionsTest, OnlyTheDesktopEntryAsksForTheDataDirectory) {
    const struct {
        QStringList arguments;
        bool parses;
        bool dataHome;
    } cases[] = {
        {DesktopExecArguments(), true, true}, {{}, true, false},
        {{"--data-home"}, true, true},        {{"--data-home=x"}, false, false},
        {{"--unknown"}, false, false},
    };
    for (const auto& c : cases) {
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        const QStringList arguments = QStringList{QStringLiteral("quillet")} + c.arguments;
        // parse() reports an error by returning false, where process() would end the test program.
        const bool parses = parser.parse(arguments);
        EXPECT_EQ(parses, c.parses) << arguments.join(' ').toStdString();
        if (parses) {
            EXPECT_EQ(ReadStartOptions(parser).dataHome, c.dataHome)
                << arguments.join(' ').toStdString();
        }
    }
}

TEST(StartOptionsTest, HelpAndVersionAreToldApartBeforeTheApplicationStarts) {
    // "--helper" shows that whole words are compared, and "--" that words after it are no longer
    // options.
    const struct {
        std::vector<const char*> arguments;
        bool onlyText;
    } cases[] = {
        {{"quillet", "--help"}, true},
        {{"quillet", "--data-home", "-h"}, true},
        {{"quillet", "--help-all"}, true},
        {{"quillet", "--version"}, true},
        {{"quillet", "-v"}, true},
        {{"quillet"}, false},
        {{"quillet", "--data-home"}, false},
        {{"quillet", "--helper"}, false},
        {{"quillet", "--", "--help"}, false},
    };
    for (const auto& c : cases) {
        // Unlike main's argv, the vector has no null pointer after the last word; the count is the
        // only bound.
        EXPECT_EQ(AsksOnlyForText(static_cast<int>(c.arguments.size()), c.arguments.data()),
                  c.onlyText)
            << c.arguments.back();
    }
}

TEST(StartOptionsTest, QtsOwnOptionsAreLeftToQt) {
    // An option with a value takes the next word whatever it looks like, so "-style -platform"
    // leaves nothing. A lone "-platform" stays, to be reported later, and Qt's options are removed
    // even after "--".
    const struct {
        QStringList arguments;
        QStringList left;
    } cases[] = {
        {{"-platform", "offscreen", "--data-home"}, {"--data-home"}},
        {{"--platform", "xcb", "-style=fusion", "--reverse", "-widgetcount"}, {}},
        {{"-display", ":1", "--qwindowtitle", "x y", "foo"}, {"foo"}},
        {{"-reverse", "foo", "--bogus"}, {"foo", "--bogus"}},
        {{"--", "-session", "s", "--help"}, {"--", "--help"}},
        {{"-platform"}, {"-platform"}},
        {{"-style", "-platform"}, {}},
        // Neither Qt's nor taking a value.
        {{"-reverse=1", "--platforms", "-", "--", "-v", "style"},
         {"-reverse=1", "--platforms", "-", "--", "-v", "style"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutQtOptions(QStringList{"quillet"} + c.arguments),
                  QStringList{"quillet"} + c.left)
            << c.arguments.join(' ').toStdString();
    }
}

// quillet started as from a shell without any display.
ProgramRun RunWithoutDisplay(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited QT_QPA_PLATFORM, such as the "offscreen" that PrepareTestEnvironment sets,
    // would let Qt start without a display and hide a failure.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLET_PROGRAM), arguments);
    EXPECT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
    // After a crash the exit code means nothing; -1 matches neither the 0 nor the 2 the tests
    // expect.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(StartOptionsTest, AWrongCommandLineIsRefusedWithoutADisplay) {
    // Only the first offending word is reported. "-display" comes back as '-d' because
    // QCommandLineParser reads a single dash as a run of one-letter options.
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "quillet: unknown option '--bogus'\n"},
        {{"foo"}, "quillet: unexpected argument 'foo'\n"},
        {{"--data-home", "foo", "bar"}, "quillet: unexpected argument 'foo'\n"},
        {{"--data-home=x"}, "quillet: option '--data-home' takes no value\n"},
        {{"--", "--data-home"}, "quillet: unexpected argument '--data-home'\n"},
        {{"-platform", "offscreen", "--bogus"}, "quillet: unknown option '--bogus'\n"},
        {{"--data-home", "--style"}, "quillet: option '--style' needs a value\n"},
        // The early check leaves -display to Qt; the offscreen platform does not take it.
        {{"-platform", "offscreen", "-display", ":1"}, "quillet: unknown option '-d'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun run = RunWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        // The whole of stderr is compared, so an extra message from Qt about a missing display
        // would fail the case too.
        EXPECT_EQ(run.err.toStdString(),
                  std::string(c.error) + "Try 'quillet --help' for more information.\n");
        EXPECT_EQ(run.out.toStdString(), "");
    }
}

TEST(StartOptionsTest, QtsOwnOptionsStillReachQt) {
    // "--version" makes the program end by itself; a refused option would show as a nonzero exit
    // code.
    const ProgramRun run =
        RunWithoutDisplay({"--platform", "offscreen", "-style", "fusion", "-reverse", "--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("quillet ")) << run.out.toStdString();
}

}  // namespace
}  // namespace quillet::test
