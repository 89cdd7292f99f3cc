// users.dat where the file system works against it: a file that cannot be read, a directory, a
// FIFO, a socket or a device in its place, a working directory that cannot be written, and a
// writer killed part-way.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "history_records.h"
#include "link/History.h"
#include "support/device_config_printer.h"
#include "support/fifo_watchdog.h"
#include "support/test_env.h"

namespace {

using hardening::kRecordByteA;
using hardening::kRecordByteB;
using hardening::UniformRecord;
using quillet::test::FifoWatchdog;
using quillet::test::ScopedCurrentDir;

const QByteArray kImageA(284, static_cast<char>(kRecordByteA));
const QByteArray kImageB(284, static_cast<char>(kRecordByteB));

// The uid and gid of "nobody", which owns nothing on the machine.
constexpr uid_t kOrdinaryId = 65534;

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// Root reads and writes whatever the permission bits say. As root, the tree is handed to an
// ordinary user and the scope runs with that user's real and effective ids; the saved ids stay
// root, so the destructor can switch back.
class AsOrdinaryUser {
  public:
    explicit AsOrdinaryUser(const QString& tree) {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths{tree};
        while (it.hasNext()) paths << it.next();
        for (const QString& p : paths) {
            if (::lchown(QFile::encodeName(p).constData(), kOrdinaryId, kOrdinaryId) != 0) {
                m_why = "cannot hand " + p + " to an ordinary user";
                return;
            }
        }
        if (::setresgid(kOrdinaryId, kOrdinaryId, 0) != 0 ||
            ::setresuid(kOrdinaryId, kOrdinaryId, 0) != 0) {
            m_why = "running as root and cannot switch to an ordinary user";
            Restore();
            return;
        }
        m_switched = true;
        struct stat st;
        if (::stat(QFile::encodeName(tree).constData(), &st) != 0) {
            m_why = "an ordinary user cannot reach " + tree;
            Restore();
            return;
        }
        m_active = true;
    }
    ~AsOrdinaryUser() { Restore(); }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // Permissions apply inside the scope; otherwise why not.
    bool active() const { return m_active; }
    std::string why() const { return m_why.toStdString(); }
    // Back to root before the scope ends, for checks that must see everything.
    void Restore() {
        if (m_switched) {
            // Each switch back is allowed by the saved id 0; nothing to do if it fails.
            [[maybe_unused]] const int u = ::setresuid(0, 0, 0);
            [[maybe_unused]] const int g = ::setresgid(0, 0, 0);
            m_switched = false;
        }
        m_active = false;
    }

  private:
    bool m_active = false;
    bool m_switched = false;
    QString m_why;
};

void SetMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

class HistoryFileSystem : public ::testing::Test {
  protected:
    QTemporaryDir m_dir;
    ScopedCurrentDir m_cwd{m_dir.path()};
    const QString m_path = m_dir.filePath("users.dat");
};

TEST_F(HistoryFileSystem, UnreadableFileIsNoHistoryAndIsNotReplaced) {
    WriteBytes(m_path, kImageA);
    SetMode(m_path, 0);
    {
        AsOrdinaryUser user(m_dir.path());
        if (!user.active()) GTEST_SKIP() << user.why();
        DeviceConfig out = UniformRecord(0x77);
        EXPECT_FALSE(LoadHistory(out));
        EXPECT_EQ(out, DeviceConfig{});
        EXPECT_FALSE(SaveHistory(UniformRecord(kRecordByteB)));
    }
    SetMode(m_path, 0644);
    EXPECT_EQ(ReadBytes(m_path), kImageA);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{"users.dat"});
}

TEST_F(HistoryFileSystem, DirectoryInPlaceOfTheFileIsNoHistoryAndIsLeftAlone) {
    ASSERT_TRUE(QDir().mkdir(m_path));
    WriteBytes(m_path + "/inside", kImageA);
    DeviceConfig out = UniformRecord(0x77);
    EXPECT_FALSE(LoadHistory(out));
    EXPECT_EQ(out, DeviceConfig{});
    EXPECT_FALSE(SaveHistory(UniformRecord(kRecordByteB)));
    EXPECT_TRUE(QFileInfo(m_path).isDir());
    EXPECT_EQ(Entries(m_path), QStringList{"inside"});
    EXPECT_EQ(ReadBytes(m_path + "/inside"), kImageA);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{"users.dat"});
}

// Where no new file can be made beside it, a writable users.dat is written in place; an
// unwritable one, or none at all, fails the save and leaves the directory as it was.
TEST_F(HistoryFileSystem, ReadOnlyDirectoryWritesAWritableFileInPlace) {
    struct Case {
        const char* what;
        bool oldFile;
        mode_t fileMode;
        bool saved;
    };
    const Case cases[] = {
        {"a writable old file", true, 0644, true},
        {"a read-only old file", true, 0444, false},
        {"without a file", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(m_path);
        if (c.oldFile) {
            WriteBytes(m_path, kImageA);
            SetMode(m_path, c.fileMode);
        }
        SetMode(m_dir.path(), 0555);
        {
            AsOrdinaryUser user(m_dir.path());
            if (!user.active()) {
                SetMode(m_dir.path(), 0755);
                GTEST_SKIP() << user.why();
            }
            EXPECT_EQ(SaveHistory(UniformRecord(kRecordByteB)), c.saved);
            DeviceConfig out;
            EXPECT_EQ(LoadHistory(out), c.oldFile);
            const uint8_t expected = c.saved ? kRecordByteB : kRecordByteA;
            EXPECT_EQ(out, c.oldFile ? UniformRecord(expected) : DeviceConfig{});
        }
        SetMode(m_dir.path(), 0755);
        EXPECT_EQ(Entries(m_dir.path()), c.oldFile ? QStringList{"users.dat"} : QStringList{});
        if (c.oldFile) {
            SetMode(m_path, 0644);
            EXPECT_EQ(ReadBytes(m_path), c.saved ? kImageB : kImageA);
        }
        // Once the directory can be written again, saving works as before.
        {
            AsOrdinaryUser user(m_dir.path());
            EXPECT_TRUE(SaveHistory(UniformRecord(kRecordByteB)));
        }
        EXPECT_EQ(ReadBytes(m_path), kImageB);
        EXPECT_EQ(Entries(m_dir.path()), QStringList{"users.dat"});
    }
}

// A FIFO, a socket or a device named users.dat is no history: the load neither blocks nor
// reads it, and a save leaves it in place.
TEST_F(HistoryFileSystem, NotARegularFileIsNoHistoryAndIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const QByteArray&)> make;
        mode_t type;  // what users.dat is, seen through a link
    };
    const Case cases[] = {
        {"a FIFO", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0666), 0); },
         S_IFIFO},
        {"a socket",
         [](const QByteArray& p) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(static_cast<size_t>(p.size()), sizeof address.sun_path);
             std::memcpy(address.sun_path, p.constData(), p.size());
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         S_IFSOCK},
        {"a device, through a link",
         [](const QByteArray& p) { ASSERT_EQ(::symlink("/dev/zero", p.constData()), 0); }, S_IFCHR},
    };
    const QByteArray path = QFile::encodeName(m_path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.constData());
        c.make(path);
        // As an ordinary user, so that no save can reach into /dev.
        AsOrdinaryUser user(m_dir.path());
        if (!user.active()) GTEST_SKIP() << user.why();
        DeviceConfig out = UniformRecord(0x77);
        {
            FifoWatchdog watchdog(m_path);
            EXPECT_FALSE(LoadHistory(out));
            EXPECT_FALSE(watchdog.fired()) << "the load blocked";
        }
        EXPECT_EQ(out, DeviceConfig{});
        {
            FifoWatchdog watchdog(m_path);
            EXPECT_FALSE(SaveHistory(UniformRecord(kRecordByteB)));
            EXPECT_FALSE(watchdog.fired()) << "the save blocked";
        }
        struct stat st;
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_EQ(Entries(m_dir.path()), QStringList{"users.dat"});
    }
}

// A writer killed at any moment leaves the record before or after the save under way, never a
// mixture or a short file.
TEST(HistoryCrash, KilledWriterLeavesTheOldOrTheNewRecord) {
    QTemporaryDir dir;
    const QString path = dir.filePath("users.dat");
    std::mt19937 rng(284);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int absent = 0, seenA = 0, seenB = 0;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        QProcess writer;
        writer.start(QStringLiteral(HISTORY_WRITER_PROGRAM), {dir.path()});
        ASSERT_TRUE(writer.waitForStarted(5000));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(5000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << "the writer stopped by itself: " << writer.readAllStandardError().toStdString();

        if (!QFile::exists(path)) {
            ASSERT_EQ(seenA + seenB, 0) << "a saved record disappeared";
            ++absent;
            continue;
        }
        const QByteArray content = ReadBytes(path);
        DeviceConfig loaded;
        ASSERT_TRUE(LoadHistory(loaded, path));
        if (content == kImageA) {
            ++seenA;
            EXPECT_EQ(loaded, UniformRecord(kRecordByteA));
        } else if (content == kImageB) {
            ++seenB;
            EXPECT_EQ(loaded, UniformRecord(kRecordByteB));
        } else {
            FAIL() << "broken record of " << content.size()
                   << " bytes: " << content.toHex(' ').toStdString();
        }
    }
    // Both records turned up, so the kills fell between and inside saves, not only before the
    // first one.
    EXPECT_TRUE(seenA > 0 && seenB > 0)
        << "absent " << absent << ", first record " << seenA << ", second record " << seenB;
}

}  // namespace
