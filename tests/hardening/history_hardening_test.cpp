// users.dat where the file system works against it: a file that cannot be read, a directory in
// its place, a working directory that cannot be written, and a writer killed part-way.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "HistoryRecords.h"
#include "link/History.h"
#include "support/test_env.h"

namespace {

using hardening::kRecordByteA;
using hardening::kRecordByteB;
using hardening::UniformRecord;
using quillet::test::ScopedCurrentDir;
using quillet::test::TempDir;

const QByteArray kImageA(284, static_cast<char>(kRecordByteA));
const QByteArray kImageB(284, static_cast<char>(kRecordByteB));

// The uid and gid of "nobody", which owns nothing on the machine.
constexpr uid_t kOrdinaryId = 65534;

bool Same(const DeviceConfig& a, const DeviceConfig& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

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
    TempDir m_dir;
    ScopedCurrentDir m_cwd{m_dir.path()};
    const QString m_path = m_dir.file("users.dat");
};

TEST_F(HistoryFileSystem, UnreadableFileIsNoHistoryAndIsNotReplaced) {
    WriteBytes(m_path, kImageA);
    SetMode(m_path, 0);
    {
        AsOrdinaryUser user(m_dir.path());
        if (!user.active()) GTEST_SKIP() << user.why();
        DeviceConfig out = UniformRecord(0x77);
        EXPECT_FALSE(LoadHistory(out));
        EXPECT_TRUE(Same(out, DeviceConfig{}));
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
    EXPECT_TRUE(Same(out, DeviceConfig{}));
    EXPECT_FALSE(SaveHistory(UniformRecord(kRecordByteB)));
    EXPECT_TRUE(QFileInfo(m_path).isDir());
    EXPECT_EQ(Entries(m_path), QStringList{"inside"});
    EXPECT_EQ(ReadBytes(m_path + "/inside"), kImageA);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{"users.dat"});
}

TEST_F(HistoryFileSystem, ReadOnlyDirectoryFailsTheSaveAndKeepsTheOldFile) {
    for (const bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "with an old file" : "without a file");
        QFile::remove(m_path);
        if (oldFile) WriteBytes(m_path, kImageA);
        SetMode(m_dir.path(), 0555);
        {
            AsOrdinaryUser user(m_dir.path());
            if (!user.active()) {
                SetMode(m_dir.path(), 0755);
                GTEST_SKIP() << user.why();
            }
            EXPECT_FALSE(SaveHistory(UniformRecord(kRecordByteB)));
            DeviceConfig out;
            EXPECT_EQ(LoadHistory(out), oldFile);
            EXPECT_TRUE(Same(out, oldFile ? UniformRecord(kRecordByteA) : DeviceConfig{}));
        }
        SetMode(m_dir.path(), 0755);
        EXPECT_EQ(Entries(m_dir.path()), oldFile ? QStringList{"users.dat"} : QStringList{});
        if (oldFile) {
            EXPECT_EQ(ReadBytes(m_path), kImageA);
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

// A writer killed at any moment leaves the record before or after the save under way, never a
// mixture or a short file.
TEST(HistoryCrash, KilledWriterLeavesTheOldOrTheNewRecord) {
    TempDir dir;
    const QString path = dir.file("users.dat");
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
            EXPECT_TRUE(Same(loaded, UniformRecord(kRecordByteA)));
        } else if (content == kImageB) {
            ++seenB;
            EXPECT_TRUE(Same(loaded, UniformRecord(kRecordByteB)));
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
