// quillet-ctl backup against emulated devices on 127.0.53.x: files replaced only when a device's
// configuration changed, one commit a run with --git, a restore from an older revision, failing
// devices that keep their files, and the directories and git failures it refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>

#include "ctl_fixture.h"
#include "emulator/DeviceEmulator.h"
#include "files/Files.h"

using ctl_test::Devices;
using ctl_test::RunCtl;

namespace {

// Runs the backup command against emulated devices and checks its work from outside: text and JSON
// output, files on disk, and the history git itself reports. Small helpers start git, read files
// and stat them, and a fixture gives each test a temporary home and a git configuration of its
// own. A typical test runs one backup to set a baseline, changes a device, the disk or the
// repository, then runs the same arguments again and compares. The baseline has to succeed before
// the change, since later assertions measure against its files and commits. Runs that must be
// refused are also checked for connections that reached the device.
struct GitOut {
    int code = -1;
    QString out;
};

// Runs git inside dir and waits without a time limit. Only standard output is returned, so callers
// judge a failure by the exit code. The child inherits the environment, so the variables set in
// SetUp apply here too.
GitOut Git(const QString& dir, const QStringList& args) {
    QProcess git;
    git.start("git", QStringList{"-C", dir} + args);
    EXPECT_TRUE(git.waitForFinished(-1)) << args.join(' ').toStdString();
    return {git.exitCode(), QString::fromUtf8(git.readAllStandardOutput())};
}

// Counts the commits reachable from HEAD. When git prints no number, as in a repository without a
// commit, toInt gives 0.
int Commits(const QString& dir) {
    return Git(dir, {"rev-list", "--count", "HEAD"}).out.trimmed().toInt();
}

// A file that cannot be opened is reported but does not stop the test; the caller then gets an
// empty array.
QByteArray Read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The two facts that show how a file was touched: a new file moved into its place changes the
// inode, writing into the same file changes the modification time.
struct Stat {
    ino_t inode = 0;
    timespec mtime{};
};

// The word struct is needed in the declaration, because stat also names the function called on the
// next line.
Stat StatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return {st.st_ino, st.st_mtim};
}

// git reads no configuration of the machine or the user running the tests: the global one is a
// file of the test's own, empty unless a test writes an identity into it.
class Backup : public ::testing::Test {
  protected:
    // Every git process started afterwards, by a test or by the command, inherits these variables.
    // The empty file has to exist and be named before the first of them runs, or an identity from
    // the machine could end up in the commits that the tests compare.
    void SetUp() override {
        m_global = m_home.filePath("gitconfig");
        Write(m_global, "");
        qputenv("GIT_CONFIG_GLOBAL", QFile::encodeName(m_global));
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
    }
    // The variables belong to the whole process. Left set, they would point later tests at a file
    // that goes away with this fixture's temporary directory.
    void TearDown() override {
        qunsetenv("GIT_CONFIG_GLOBAL");
        qunsetenv("GIT_CONFIG_NOSYSTEM");
    }
    // Replaces what the file held. The file is closed on return, so a process started next reads
    // the full text. A failed ASSERT leaves only this function, not the test that called it.
    static void Write(const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Only builds the path; nothing is created, so a test can hand the command a directory that
    // does not exist yet.
    QString Dir(const QString& name) const { return m_home.filePath(name); }

    // Made anew for each test, as gtest constructs a fixture object per test, and removed with its
    // contents when that object goes.
    QTemporaryDir m_home;
    QString m_global;
};

// Both ends are included: Range(31, 33) gives .31, .32 and .33. A from above to gives an empty
// list.
QStringList Range(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << QStringLiteral("127.0.53.%1").arg(i);
    return out;
}

// Four backups with identical arguments, so only the state of the devices differs between them.
// The commit count goes 1, 1, 2, 3: all new, nothing changed, one setting changed, that setting
// restored.
TEST_F(Backup, CommitsOnlyWhatChangedAndAnOlderRevisionRestoresTheDevice) {
    Devices devices;
    devices.Add(Range(1, 20));
    const QString dir = Dir("backups");  // missing: made, with its repository
    const QStringList run = {"backup", "127.0.53.1-127.0.53.20", "--dir", dir, "--git"};

    const auto first = RunCtl(run);
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    // Twenty device lines and the summary.
    ASSERT_EQ(first.lines().size(), 21) << first.out.toStdString();
    EXPECT_EQ(first.lines().filter(" ok commands=2 written").size(), 20);
    // Two commands for each of 20 devices make the 40. The comparison stops after "committed ", so
    // what follows may differ from run to run.
    EXPECT_TRUE(first.lines().last().startsWith(
        "summary: backup 20 devices: 20 ok, 0 failed, 0 not started; 20 written, 0 unchanged; "
        "40 commands; committed "))
        << first.lines().last().toStdString();
    EXPECT_EQ(Commits(dir), 1);
    // With neither a user nor a system configuration there is no identity to take, so the
    // command's own is expected. Git records author and committer separately, hence both are
    // compared.
    EXPECT_EQ(Git(dir, {"log", "-1", "--format=%an <%ae>|%cn <%ce>"}).out.trimmed(),
              "quillet-ctl <quillet-ctl@localhost>|quillet-ctl <quillet-ctl@localhost>");
    // The format: prefix keeps git from adding a line end of its own after the message, so the
    // text can be compared exactly.
    const QString message = Git(dir, {"log", "-1", "--format=format:%B"}).out;
    EXPECT_TRUE(
        message.startsWith("quillet-ctl backup: 20 devices changed\n\n"
                           "127.0.53.1: new\n127.0.53.2: new\n127.0.53.3: new\n"))
        << message.toStdString();
    // The prefix above covers just the first three devices; the count shows that all 20 are named.
    EXPECT_EQ(message.count(": new\n"), 20);
    EXPECT_EQ(Read(m_global), "") << "the user's configuration is left as it was";

    // The file is the export, in its fixed order and layout.
    const QByteArray file = Read(dir + "/127.0.53.4.json");
    EXPECT_EQ(RunCtl({"export", "127.0.53.4"}).out.toUtf8(), file);
    EXPECT_TRUE(
        file.startsWith("{\n    \"channels\": [\n        {\n            \"channel\": 1,\n"
                        "            \"local_port\": 10001,\n"))
        << file.toStdString();
    EXPECT_TRUE(file.endsWith("    \"version\": 1\n}\n")) << file.toStdString();

    const auto second = RunCtl(run);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.lines().filter(" ok commands=2 unchanged").size(), 20);
    EXPECT_TRUE(
        second.lines().last().contains("0 written, 20 unchanged; 40 commands; nothing to "
                                       "commit; "))
        << second.lines().last().toStdString();
    EXPECT_EQ(Commits(dir), 1) << "two runs over unchanged devices make one commit";

    // Taken before the set below, as the state that the restore has to bring back.
    const EmulatorState original = devices.Stored("127.0.53.4");
    ASSERT_EQ(RunCtl({"set", "127.0.53.4", "channel.3.local_port=4003"}).code, 0);
    const auto third = RunCtl(run);
    EXPECT_EQ(third.code, 0);
    EXPECT_TRUE(third.lines().contains("127.0.53.4 ok commands=2 written"));
    // The other 19 of the 20 devices must be left alone by the change to .4.
    EXPECT_EQ(third.lines().filter(" ok commands=2 unchanged").size(), 19);
    EXPECT_EQ(Commits(dir), 2);
    // An empty format suppresses the commit's header, leaving only the names of the files it
    // touched.
    EXPECT_EQ(Git(dir, {"show", "--name-only", "--format=", "HEAD"}).out, "127.0.53.4.json\n");
    EXPECT_EQ(Git(dir, {"log", "-1", "--format=format:%B"}).out,
              "quillet-ctl backup: 1 device changed\n\n127.0.53.4: channel.3.local_port\n");

    // As the docs show it: the first revision's file applied to the device.
    const QString firstRevision = Git(dir, {"rev-list", "--max-parents=0", "HEAD"}).out.trimmed();
    // The form revision:path prints the file as it was in that commit, without touching the
    // working tree.
    const GitOut old = Git(dir, {"show", firstRevision + ":127.0.53.4.json"});
    ASSERT_EQ(old.code, 0);
    // Written beside the backup directory, not into it, so the repository does not get an extra
    // file.
    Write(Dir("old.json"), old.out.toUtf8());
    const auto restore = RunCtl({"apply", Dir("old.json"), "127.0.53.4"});
    EXPECT_EQ(restore.code, 0) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_EQ(restore.lines().first(), "127.0.53.4 ok commands=5 changed");
    EXPECT_EQ(devices.Stored("127.0.53.4"), original);
    EXPECT_EQ(devices.StateFile("127.0.53.4"), original);

    // The next backup records the restore, and the file is the first revision's again.
    EXPECT_EQ(RunCtl(run).code, 0);
    // The content equals the first commit's but differs from the second's, which is the latest, so
    // the restore is a change and earns a third commit.
    EXPECT_EQ(Commits(dir), 3);
    EXPECT_EQ(Read(dir + "/127.0.53.4.json"), old.out.toUtf8());
}

// Without git there is no history to look at, so inode and modification time have to show whether
// a file was replaced.
TEST_F(Backup, AnUnchangedDeviceKeepsItsFileUntouchedWithoutGit) {
    Devices devices;
    devices.Add(Range(21, 22));
    const QString dir = Dir("plain");
    const QStringList run = {"backup", "127.0.53.21", "127.0.53.22", "--dir", dir};
    ASSERT_EQ(RunCtl(run).code, 0);
    // Both have to be taken after the first run and before the second, or there is nothing to
    // compare with.
    const Stat same = StatOf(dir + "/127.0.53.21.json");
    const Stat changed = StatOf(dir + "/127.0.53.22.json");
    const QByteArray before = Read(dir + "/127.0.53.22.json");

    ASSERT_EQ(RunCtl({"set", "127.0.53.22", "channel.8.remote_port=30008"}).code, 0);
    const auto r = RunCtl(run);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines().mid(0, 2), (QStringList{"127.0.53.21 ok commands=2 unchanged",
                                                "127.0.53.22 ok commands=2 written"}));
    EXPECT_TRUE(
        r.lines().last().startsWith("summary: backup 2 devices: 2 ok, 0 failed, 0 not "
                                    "started; 1 written, 1 unchanged; 4 commands; "))
        << r.lines().last().toStdString();
    const Stat after = StatOf(dir + "/127.0.53.21.json");
    EXPECT_EQ(after.inode, same.inode) << "not replaced";
    EXPECT_EQ(after.mtime.tv_sec, same.mtime.tv_sec);
    // Two runs can fall within the same second; the nanoseconds catch a rewrite that tv_sec alone
    // would miss.
    EXPECT_EQ(after.mtime.tv_nsec, same.mtime.tv_nsec);
    // A different inode means that a new file took over the name, rather than the old one being
    // written over in place.
    EXPECT_NE(StatOf(dir + "/127.0.53.22.json").inode, changed.inode) << "replaced";
    const QByteArray now = Read(dir + "/127.0.53.22.json");
    EXPECT_NE(now, before);
    EXPECT_TRUE(now.contains("\"remote_port\": 30008")) << now.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/.git")) << "no repository without --git";
}

TEST_F(Backup, AFailingDeviceKeepsItsFileIsNamedAndFailsTheRun) {
    const QString dir = Dir("fleet");
    const QStringList run = {"backup", "127.0.53.31-127.0.53.33", "--dir", dir, "--git"};
    {
        // The block ends the first emulators, so that their addresses are free when two of them
        // are started again below. All three devices need a successful backup first, or there
        // would be no file to keep.
        Devices devices;
        devices.Add(Range(31, 33));
        ASSERT_EQ(RunCtl(run).code, 0);
    }
    const QByteArray kept = Read(dir + "/127.0.53.32.json");
    Devices devices;
    devices.Add({"127.0.53.31"});  // .32 and .33 are gone
    devices.Add({"127.0.53.33"}, [] {
        EmulatorOptions silent;
        silent.closeAfter = 1;  // answers the query, then closes before the MAC
        return silent;
    }());

    // The time-out is appended to a copy, so the run list stays as it was for the JSON run below.
    const auto text = RunCtl(run + QStringList{"--reply-timeout", "1"});
    EXPECT_EQ(text.code, 1);
    const QStringList lines = text.lines();
    EXPECT_TRUE(lines.contains("127.0.53.31 ok commands=2 unchanged"));
    // The filter ends at the step, which leaves the wording of the connection error open.
    const QStringList failed = lines.filter("127.0.53.32 failed commands=0 step=connect: ");
    ASSERT_EQ(failed.size(), 1) << text.out.toStdString();
    EXPECT_TRUE(failed[0].endsWith(QStringLiteral("; %1/127.0.53.32.json kept as it was").arg(dir)))
        << failed[0].toStdString();
    // A command counts once it is sent, answered or not: the query got its reply and the MAC
    // request did not, which makes 2. The unreachable .32 has 0.
    EXPECT_EQ(lines.filter("127.0.53.33 failed commands=2 step=query-mac: ").size(), 1)
        << text.out.toStdString();
    EXPECT_TRUE(
        lines.last().startsWith("summary: backup 3 devices: 1 ok, 2 failed (127.0.53.32, "
                                "127.0.53.33), 0 not started; 0 written, 1 unchanged; "))
        << lines.last().toStdString();
    EXPECT_EQ(Read(dir + "/127.0.53.32.json"), kept);
    // The only device that answered fully was unchanged, so the failing run adds no commit.
    EXPECT_EQ(Commits(dir), 1);

    // The same run again, over devices in the same condition, now reported as JSON.
    const auto json = RunCtl(run + QStringList{"--reply-timeout", "1", "--json"});
    EXPECT_EQ(json.code, 1);
    const auto results = json.devices();
    EXPECT_EQ(results.at("127.0.53.31")["backup"], "unchanged");
    EXPECT_EQ(results.at("127.0.53.31")["file"], dir + "/127.0.53.31.json");
    EXPECT_EQ(results.at("127.0.53.32")["backup"], "failed");
    EXPECT_EQ(results.at("127.0.53.32")["result"], "failed");
    EXPECT_EQ(results.at("127.0.53.32")["kept"], true);
    EXPECT_EQ(results.at("127.0.53.32")["failure"]["step"], "connect");
    const QJsonObject summary = json.summary();
    EXPECT_EQ(summary["command"], "backup");
    EXPECT_EQ(summary["ok"], 1);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["written"], 0);
    EXPECT_EQ(summary["unchanged"], 1);
    // Arrays compare element by element, so the order of the failed devices is checked too.
    EXPECT_EQ(summary["failed_devices"], (QJsonArray{"127.0.53.32", "127.0.53.33"}));
    // isNull is false for a missing key, so both fields have to be present and hold null.
    EXPECT_TRUE(summary["commit"].isNull());
    EXPECT_TRUE(summary["git_error"].isNull());
}

TEST_F(Backup, AFileThatCannotBeWrittenFailsItsDeviceAndKeepsTheOldOne) {
    Devices devices;
    devices.Add({"127.0.53.35"});
    const QString dir = Dir("full");
    const QStringList run = {"backup", "127.0.53.35", "--dir", dir, "--git"};
    ASSERT_EQ(RunCtl(run).code, 0);
    const QByteArray kept = Read(dir + "/127.0.53.35.json");
    // The device has to differ from its file. An unchanged one is not written again, and the hook
    // below would have nothing to fail.
    ASSERT_EQ(RunCtl({"set", "127.0.53.35", "channel.2.remote_port=30002"}).code, 0);

    // The hook makes writing fail with the errno value it returns, here a full disk. It is cleared
    // straight after the run, before anything is checked, so that it cannot affect later writes.
    files::SetWriteHookForTesting([](const char*, int64_t) { return ENOSPC; });
    const auto r = RunCtl(run);
    files::SetWriteHookForTesting({});
    EXPECT_EQ(r.code, 1);
    // The device answered both commands, so the failure belongs to step=write and not to the
    // connection. One arg call fills both places marked %1.
    EXPECT_EQ(
        r.lines().first(),
        QStringLiteral("127.0.53.35 failed commands=2 step=write: %1/127.0.53.35.json: cannot "
                       "be written: No space left on device; %1/127.0.53.35.json kept as it "
                       "was")
            .arg(dir));
    EXPECT_TRUE(
        r.lines().last().startsWith("summary: backup 1 device: 0 ok, 1 failed (127.0.53.35), "
                                    "0 not started; 0 written, 0 unchanged; 2 commands; "
                                    "nothing to commit; "))
        << r.lines().last().toStdString();
    EXPECT_EQ(Read(dir + "/127.0.53.35.json"), kept);
    EXPECT_EQ(Commits(dir), 1);
}

TEST_F(Backup, UsesTheIdentityGitHasAndFillsInOnlyWhatIsMissing) {
    Devices devices;
    devices.Add({"127.0.53.41"});
    // One configuration with a full identity, and one with a name but no address. In the second,
    // git's name must be kept and only the address filled in.
    struct Case {
        QByteArray global;
        QString author;
    } cases[] = {
        {"[user]\n\tname = Night Shift\n\temail = night@example.org\n",
         "Night Shift <night@example.org>"},
        {"[user]\n\tname = Night Shift\n", "Night Shift <quillet-ctl@localhost>"},
    };
    for (const Case& c : cases) {
        // The index comes from the element's address, which works because c is a reference into
        // the array: id-0, then id-1. Each case needs a fresh directory; in a shared one the
        // unchanged device would give the second case nothing to commit.
        const QString dir = Dir("id-" + QString::number(&c - cases));
        Write(m_global, c.global);
        const auto r = RunCtl({"backup", "127.0.53.41", "--dir", dir, "--git"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(Git(dir, {"log", "-1", "--format=%an <%ae>"}).out.trimmed(), c.author);
        EXPECT_EQ(Read(m_global), c.global) << "the user's configuration is left as it was";
    }
}

TEST_F(Backup, RefusesADirectoryWithinAnotherRepositoryBeforeAnythingIsSent) {
    Devices devices;
    devices.Add({"127.0.53.51"});
    const QString outer = Dir("outer");
    // Makes outer as well, which has to exist before git can be run in it.
    ASSERT_TRUE(QDir().mkpath(outer + "/inner"));
    ASSERT_EQ(Git(outer, {"init", "-q"}).code, 0);

    const auto r = RunCtl({"backup", "127.0.53.51", "--dir", outer + "/inner", "--git"});
    EXPECT_EQ(r.code, 2);
    // The canonical path is expected, which differs from the one passed in when the temporary
    // directory is reached through a symbolic link.
    EXPECT_EQ(r.err, QStringLiteral("%1/inner: inside the git repository %1 but not its top "
                                    "directory; give a directory of its own (git init DIR makes "
                                    "one there) or leave out --git\n")
                         .arg(QFileInfo(outer).canonicalFilePath()));
    // Counts connections rather than commands, so even one opened and closed without a request
    // would show.
    EXPECT_EQ(devices.Connections("127.0.53.51"), 0);
    const auto missing = RunCtl({"backup", "127.0.53.51", "--dir", outer + "/new", "--git"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_FALSE(QFileInfo::exists(outer + "/new")) << "a directory made for a refused run";

    // Its own repository, within the other, is its top.
    ASSERT_EQ(Git(outer + "/inner", {"init", "-q"}).code, 0);
    EXPECT_EQ(RunCtl({"backup", "127.0.53.51", "--dir", outer + "/inner", "--git"}).code, 0);
    EXPECT_EQ(Commits(outer + "/inner"), 1);

    // Without --git any directory does.
    EXPECT_EQ(RunCtl({"backup", "127.0.53.51", "--dir", outer + "/plain"}).code, 0);
    EXPECT_TRUE(QFileInfo::exists(outer + "/plain/127.0.53.51.json"));
}

TEST_F(Backup, AFailedCommitFailsTheRunWithGitsMessageAndTheNextRunCommits) {
    Devices devices;
    devices.Add({"127.0.53.61"});
    const QString dir = Dir("hooked");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The repository is made here and not by the command, so that the hook is in place before the
    // first commit is tried.
    ASSERT_EQ(Git(dir, {"init", "-q"}).code, 0);
    const QString hook = dir + "/.git/hooks/pre-commit";
    Write(hook, "#!/bin/sh\necho 'no commits tonight' >&2\nexit 1\n");
    // Git ignores a hook that is not executable; without this the commit would succeed.
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QStringList run = {"backup", "127.0.53.61", "--dir", dir, "--git"};
    const auto r = RunCtl(run);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              QStringLiteral("%1: git commit failed (exit 1): no commits tonight\n").arg(dir));
    // The export itself succeeded and counts as written; only the commit failed, and that alone
    // makes the exit code 1.
    EXPECT_TRUE(r.lines().last().contains("1 written, 0 unchanged; 2 commands; commit failed; "))
        << r.lines().last().toStdString();
    // HEAD does not resolve while the branch has no commit, so rev-parse has to fail.
    EXPECT_NE(Git(dir, {"rev-parse", "--verify", "-q", "HEAD"}).code, 0) << "no commit";

    // The file stays written; once the hook lets it through, the next run commits it though
    // the device has not changed since.
    QFile::remove(hook);
    const auto next = RunCtl(run);
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    // Unchanged is judged against the file on disk, while the commit depends on what the
    // repository still lacks, so this run writes nothing and commits all the same.
    EXPECT_EQ(next.lines().first(), "127.0.53.61 ok commands=2 unchanged");
    EXPECT_EQ(Commits(dir), 1);
    // The device is listed without ": new" or a setting, since this run found no difference to
    // describe.
    EXPECT_EQ(Git(dir, {"log", "-1", "--format=format:%B"}).out,
              "quillet-ctl backup: 1 device changed\n\n127.0.53.61\n");
}

TEST_F(Backup, NeedsADirectoryAndRefusesAFileInAnExportsPlace) {
    // No emulator runs yet; a missing --dir has to be caught from the arguments alone.
    const auto none = RunCtl({"backup", "127.0.53.71"});
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(none.err.startsWith("quillet-ctl: backup needs --dir DIR"))
        << none.err.toStdString();
    EXPECT_EQ(RunCtl({"show", "127.0.53.71", "--git"}).code, 2);

    Devices devices;
    devices.Add({"127.0.53.71"});
    const QString dir = Dir("odd");
    // A directory with the export's name stands where the file should go. This is found before any
    // device is contacted, hence code 2 and no connection, unlike a write that fails later, which
    // gives 1.
    ASSERT_TRUE(QDir().mkpath(dir + "/127.0.53.71.json"));
    const auto r = RunCtl({"backup", "127.0.53.71", "--dir", dir});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(
        r.err,
        QStringLiteral("%1/127.0.53.71.json: cannot be written: not a regular file\n").arg(dir));
    EXPECT_EQ(devices.Connections("127.0.53.71"), 0);
}

}  // namespace
