// The one way files are read and written: what is read (regular files only, never waiting, never
// more than the bound), what is replaced (only a regular file, never through a link) and what a
// failed write leaves (the old file, and the reason).

#include "files/Files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>

#include "file_contents.h"
#include "full_file_system.h"
#include "support/fifo_watchdog.h"
#include "support/test_env.h"

namespace {

using files::ReadStatus;
using quillet::test::FifoWatchdog;

using files_test::Contents;
using files_test::Entries;
using files_test::Put;
using files_test::TypeOf;

// Leaves a socket entry at the path: bind() creates it and closing the descriptor does not remove
// it, so what stays is a file of type socket with nobody listening. The ASSERT macros return only
// from this helper, so a caller runs on after a failure here, with the failure recorded.
void MakeSocket(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that one zero byte of the zeroed address is left after the copied path to
    // end it.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// With prefix set, a longer file yields its first `limit` bytes instead of TooLarge. Options not
// named here, standardInput among them, keep their defaults.
files::ReadOptions Bound(int64_t limit, bool prefix = false, bool followLinks = true) {
    files::ReadOptions o;
    o.limit = limit;
    o.prefix = prefix;
    o.followLinks = followLinks;
    return o;
}

class FilesTest : public ::testing::Test {
  protected:
    // Runs even when a test stops at a failed ASSERT. The hook set in
    // AFailedWriteKeepsTheOldFileAndSaysWhy captures locals by reference, so it must not outlive
    // that test.
    void TearDown() override { files::SetWriteHookForTesting({}); }
    QString Path(const char* name) const { return m_dir.filePath(name); }
    QByteArray Name(const char* name) const { return QFile::encodeName(Path(name)); }

    // Fresh for each test and removed with its contents, which is what lets the tests compare the
    // full list of entries in it.
    QTemporaryDir m_dir;
};

TEST_F(FilesTest, OnlyARegularFileIsReadAndNothingWaits) {
    Put(Path("file"), "eight by");
    ASSERT_EQ(::mkfifo(Name("fifo").constData(), 0600), 0);
    // An endless source: the refusal has to come from the file's type, because reading would never
    // reach an end.
    ASSERT_EQ(::symlink("/dev/zero", Name("zero").constData()), 0);
    ASSERT_EQ(::symlink(Name("file").constData(), Name("link").constData()), 0);
    // Nothing in this test creates "absent", so the link leads nowhere.
    ASSERT_EQ(::symlink(Name("absent").constData(), Name("dangling").constData()), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("directory"));
    MakeSocket(Name("socket"));
    const struct {
        const char* name;
        bool followLinks;
        ReadStatus status;
        const char* reason;
    } cases[] = {
        {"file", true, ReadStatus::Ok, ""},
        {"link", true, ReadStatus::Ok, ""},
        {"absent", true, ReadStatus::Missing, "no such file"},
        {"dangling", true, ReadStatus::Missing, "no such file"},
        {"fifo", true, ReadStatus::NotRegular, "not a regular file"},
        {"zero", true, ReadStatus::NotRegular, "not a regular file"},
        {"directory", true, ReadStatus::NotRegular, "not a regular file"},
        {"socket", true, ReadStatus::NotRegular, "not a regular file"},
        // Where links are not followed, even one to a regular file or to nothing is refused.
        {"file", false, ReadStatus::Ok, ""},
        {"link", false, ReadStatus::NotRegular, "not a regular file (a symbolic link)"},
        {"dangling", false, ReadStatus::NotRegular, "not a regular file (a symbolic link)"},
        {"absent", false, ReadStatus::Missing, "no such file"},
    };
    // Set up before the first read and kept until the loop is over, so it covers the reads of all
    // the cases.
    const FifoWatchdog watchdog(Path("fifo"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.followLinks ? "" : ", links not followed"));
        // The contents are 8 bytes and the bound is 64, so size is never the cause of a refusal
        // here.
        const files::ReadResult r = files::ReadFile(Path(c.name), Bound(64, false, c.followLinks));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason.toStdString(), c.reason);
        EXPECT_EQ(r.bytes, c.status == ReadStatus::Ok ? QByteArray("eight by") : QByteArray());
    }
    EXPECT_FALSE(watchdog.fired()) << "a read waited on the FIFO";
}

TEST_F(FilesTest, NoMoreThanTheBoundIsRead) {
    Put(Path("eight"), "12345678");
    // One byte over the bound of 8 used below, while "eight" meets it exactly: the limit itself is
    // still allowed. With prefix, the ninth byte is dropped.
    Put(Path("nine"), "123456789");
    // A file that says it is empty and is not, as files in /proc do.
    const QString status = QStringLiteral("/proc/self/status");
    // Makes sure of the premise: with a reported size of 0, a check of the size alone would let
    // the file through, so the bound has to hold for the bytes actually read.
    ASSERT_EQ(QFileInfo(status).size(), 0);
    const struct {
        QString path;
        files::ReadOptions options;
        ReadStatus status;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {Path("eight"), Bound(8), ReadStatus::Ok, "12345678", ""},
        {Path("nine"), Bound(8), ReadStatus::TooLarge, "", "too large (over 8 bytes)"},
        {Path("nine"), Bound(8, true), ReadStatus::Ok, "12345678", ""},
        {status, Bound(8), ReadStatus::TooLarge, "", "too large (over 8 bytes)"},
        {status, Bound(5, true), ReadStatus::Ok, "Name:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.options.limit));
        const files::ReadResult r = files::ReadFile(c.path, c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.reason.toStdString(), c.reason);
    }
}

// The size a file claims is enough to refuse it: a sparse file of 64 MiB and one byte costs no
// disk and no reading.
TEST_F(FilesTest, AFileOverTheBoundIsRefusedUnread) {
    Put(Path("sparse"), "");
    // Extends the empty file with a hole to one byte past the limit, the smallest size that must
    // be refused.
    ASSERT_EQ(::truncate(Name("sparse").constData(), files::kConfigFileLimit + 1), 0);
    files::ReadOptions options = Bound(files::kConfigFileLimit);
    const files::ReadResult r = files::ReadFile(Path("sparse"), options);
    EXPECT_EQ(r.status, ReadStatus::TooLarge);
    EXPECT_EQ(r.reason.toStdString(), "too large (over 64 MiB)");
    EXPECT_EQ(files::SizeText(64 * 1024), "64 KiB");
    EXPECT_EQ(files::SizeText(284), "284 bytes");
}

TEST_F(FilesTest, DashIsStandardInputWhereAProgramTakesIt) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Eleven bytes fit in the pipe's buffer, so this does not block although nobody reads yet. The
    // write end is closed next, because otherwise the reader would wait for more instead of seeing
    // the end.
    ASSERT_EQ(::write(pipeFds[1], "from a pipe", 11), 11);
    ::close(pipeFds[1]);
    // Keeps the real standard input, which the dup2() below replaces for the whole process.
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(::dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
    ::close(pipeFds[0]);
    files::ReadOptions options = Bound(64);
    options.standardInput = true;
    const files::ReadResult fromStdin = files::ReadFile(QStringLiteral("-"), options);
    // Put back before the results are checked, so a failed expectation cannot leave later tests
    // reading from the pipe.
    ASSERT_EQ(::dup2(savedStdin, STDIN_FILENO), STDIN_FILENO);
    ::close(savedStdin);
    EXPECT_EQ(fromStdin.status, ReadStatus::Ok);
    EXPECT_EQ(fromStdin.bytes, "from a pipe");

    // Elsewhere `-` is a file name like any other.
    const quillet::test::ScopedCurrentDir cwd(m_dir.path());
    // The test's directory is empty and standardInput is not set, so `-` is looked up as a
    // relative path and not found.
    EXPECT_EQ(files::ReadFile(QStringLiteral("-"), Bound(64)).status, ReadStatus::Missing);
}

TEST_F(FilesTest, WriteReplacesTheFileAndKeepsItsPermissions) {
    QString why;
    // A fixed mask makes the mode independent of the caller's environment: 0666 without 022 gives
    // 0644. The write is checked with EXPECT, not ASSERT, so that the old mask is restored in any
    // case.
    const mode_t umask = ::umask(022);
    EXPECT_TRUE(files::WriteFile(Path("new"), "first", &why)) << why.toStdString();
    ::umask(umask);
    EXPECT_EQ(Contents(Path("new")), "first");
    struct stat st;
    ASSERT_EQ(::stat(Name("new").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file takes the umask";

    // Differs from the 0644 that the mask gave a new file, so finding 0600 after the second write
    // shows that the mode was taken over from the file replaced.
    ASSERT_EQ(::chmod(Name("new").constData(), 0600), 0);
    EXPECT_TRUE(files::WriteFile(Path("new"), "second", &why)) << why.toStdString();
    EXPECT_EQ(Contents(Path("new")), "second");
    ASSERT_EQ(::stat(Name("new").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The single entry also shows that neither write left a temporary file behind.
    EXPECT_EQ(Entries(m_dir.path()), QStringList{"new"});
}

// Nothing but a regular file is replaced, and nothing is written through a link: the entry in
// the file's place stays what it was, and whatever a link points to stays untouched.
TEST_F(FilesTest, WriteRefusesLinksAndAnythingButARegularFile) {
    Put(Path("target"), "not yours");
    const struct {
        const char* what;
        std::function<void(const QByteArray&)> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0666), 0); },
         "not a regular file"},
        {"a directory", [](const QByteArray& p) { ASSERT_EQ(::mkdir(p.constData(), 0755), 0); },
         "not a regular file"},
        {"a socket", MakeSocket, "not a regular file"},
        {"a link to a file",
         [this](const QByteArray& p) {
             ASSERT_EQ(::symlink(Name("target").constData(), p.constData()), 0);
         },
         "a symbolic link, which is not written through"},
        {"a link to nothing",
         [this](const QByteArray& p) {
             ASSERT_EQ(::symlink(Name("created").constData(), p.constData()), 0);
         },
         "a symbolic link, which is not written through"},
        {"a link to a device",
         [](const QByteArray& p) { ASSERT_EQ(::symlink("/dev/null", p.constData()), 0); },
         "a symbolic link, which is not written through"},
    };
    const QByteArray out = Name("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(out.constData());
        ::rmdir(out.constData());
        // The entry of the case before is gone by now: unlink() removes all kinds but a directory,
        // rmdir() removes that, and the call that does not apply fails harmlessly.
        c.make(out);
        // Taken without following links, so a link replaced by a regular file would show up in the
        // comparison below.
        const mode_t type = TypeOf(Path("out"));
        QString why;
        // Nothing exists under this name, and a free name may be written.
        EXPECT_TRUE(files::CanReplace(Path("hello"), &why));
        EXPECT_FALSE(files::CanReplace(Path("out"), &why));
        EXPECT_EQ(why.toStdString(), c.reason);
        // Cleared so that the reason checked after WriteFile() is its own and not the one left by
        // CanReplace().
        why.clear();
        {
            FifoWatchdog watchdog(Path("out"));
            EXPECT_FALSE(files::WriteFile(Path("out"), "written", &why));
            EXPECT_FALSE(watchdog.fired()) << "the write waited on the FIFO";
        }
        EXPECT_EQ(why.toStdString(), c.reason);
        EXPECT_EQ(TypeOf(Path("out")), type);
        EXPECT_EQ(Contents(Path("target")), "not yours");
        // The names come sorted. "created" is missing from them, so the link to nothing was not
        // followed to make a file.
        EXPECT_EQ(Entries(m_dir.path()), (QStringList{"out", "target"}));
    }
}

// As root, a device node of one's own: what `-o /dev/null` would have replaced.
TEST_F(FilesTest, WriteLeavesADeviceNodeAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::mknod(Name("null").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    QString why;
    EXPECT_FALSE(files::WriteFile(Path("null"), "written", &why));
    EXPECT_EQ(why.toStdString(), "not a regular file");
    // TypeOf() keeps only the type bits, so the permissions given to mknod() play no part.
    EXPECT_EQ(TypeOf(Path("null")), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(Entries(m_dir.path()), QStringList{"null"});
}

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    Put(Path("kept"), "old contents");
    // The 20 bytes go out in pieces of 4, five in all, so the failure comes before any byte, after
    // 4 bytes or after 12, each time before the end.
    for (int failAt : {0, 1, 3}) {
        SCOPED_TRACE(failAt);
        int writes = 0;
        // Returning 0 lets a piece through, an errno value fails it. With failAt 1 the first call
        // sees 0 < 1 and passes, the second sees 1 < 1 and fails, leaving writes at 2. A count
        // above failAt + 1 would mean that writing went on after the error.
        files::SetWriteHookForTesting(
            [&](const char*, int64_t) { return writes++ < failAt ? 0 : ENOSPC; });
        files::WriteOptions pieces;
        pieces.piece = 4;
        QString why;
        EXPECT_FALSE(files::WriteFile(Path("kept"), "new contents, longer", &why, pieces));
        EXPECT_EQ(writes, failAt + 1);
        EXPECT_EQ(why.toStdString(), std::strerror(ENOSPC));
        EXPECT_EQ(Contents(Path("kept")), "old contents");
        EXPECT_EQ(Entries(m_dir.path()), QStringList{"kept"}) << "a temporary file was left";
    }
    // Without the hook the same file can be replaced again, so the failures above left nothing
    // that blocks a later write.
    files::SetWriteHookForTesting({});
    QString why;
    EXPECT_TRUE(files::WriteFile(Path("kept"), "new", &why));
    EXPECT_EQ(Contents(Path("kept")), "new");
}

TEST_F(FilesTest, AFullFileSystemKeepsTheOldFileAndSaysWhy) {
    files_test::FullFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    // Has to come before Fill(), which leaves no room for these bytes.
    Put(fs.filePath("kept"), "old contents");
    ASSERT_TRUE(fs.Fill());
    const QByteArray bigger(8192, 'n');
    // One path has an old file to keep and the other has none. Here the error comes from the file
    // system itself, not from the hook.
    for (const QString& path : {fs.filePath("kept"), fs.filePath("new")}) {
        SCOPED_TRACE(path.toStdString());
        QString why;
        EXPECT_FALSE(files::WriteFile(path, bigger, &why));
        EXPECT_EQ(why.toStdString(), std::strerror(ENOSPC));
    }
    EXPECT_EQ(Contents(fs.filePath("kept")), "old contents");
    // "new" is not listed, so a failed first write leaves no empty or partial file under its name.
    EXPECT_EQ(Entries(fs.filePath(".")), (QStringList{"filler", "kept"}));
}

}  // namespace
