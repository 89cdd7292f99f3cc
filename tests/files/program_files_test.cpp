// The programs' own files under faults, as a user meets them: quillet-ctl's export over a device
// node, a FIFO or a link, or onto a full file system; configuration files and inventories that
// never end, never come or are huge; the emulator's state file on a full file system or as a
// link in its state directory. Devices on 127.0.150.x.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "emulator/DeviceFleet.h"
#include "emulator/device_process.h"
#include "emulator/emulator_test_support.h"
#include "file_contents.h"
#include "full_file_system.h"
#include "support/fifo_watchdog.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace {

using quillet::test::FifoWatchdog;
using quillet::test::ProgramRun;

ProgramRun Ctl(const QStringList& args) {
    return quillet::test::RunProgram(QStringLiteral(QUILLET_CTL_PROGRAM), args);
}

using files_test::Contents;
using files_test::Entries;
using files_test::Put;
using files_test::TypeOf;

// One emulated device, on an address of each test's own, that counts the frames it is sent.
class ExportTest : public ::testing::Test {
  protected:
    void Listen(const char* address) {
        ASSERT_TRUE(m_fleet.listen({QHostAddress(address)})) << m_fleet.errorString().toStdString();
        QObject::connect(&m_fleet, &DeviceFleet::frameReceived,
                         [this](const QHostAddress&, const QByteArray&) { ++m_frames; });
    }
    QString Path(const char* name) const { return m_dir.filePath(name); }

    DeviceFleet m_fleet;
    int m_frames = 0;
    QTemporaryDir m_dir;
};

// Exporting over anything but a regular file is refused before the device is asked: the FIFO,
// the device node, the directory or the link stays what it was and nothing is written.
TEST_F(ExportTest, OverAnythingButARegularFileIsRefusedAndNothingIsWritten) {
    const char* kAddress = "127.0.150.1";
    Listen(kAddress);
    Put(Path("target"), "not yours");
    const struct {
        const char* what;
        std::function<void(const QByteArray&)> make;
        bool needsRoot;
    } cases[] = {
        {"a FIFO", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0666), 0); }, false},
        {"a directory", [](const QByteArray& p) { ASSERT_EQ(::mkdir(p.constData(), 0755), 0); },
         false},
        {"a link to a file",
         [this](const QByteArray& p) {
             ASSERT_EQ(::symlink(QFile::encodeName(Path("target")).constData(), p.constData()), 0);
         },
         false},
        {"a link to nothing",
         [this](const QByteArray& p) {
             ASSERT_EQ(::symlink(QFile::encodeName(Path("created")).constData(), p.constData()), 0);
         },
         false},
        // What /dev/null is, in the test's own directory.
        {"a device node",
         [](const QByteArray& p) {
             ASSERT_EQ(::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         true},
    };
    const QString out = Path("out.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped %s: making a device node needs root\n", c.what);
            continue;
        }
        ::unlink(QFile::encodeName(out).constData());
        ::rmdir(QFile::encodeName(out).constData());
        c.make(QFile::encodeName(out));
        const mode_t type = TypeOf(out);
        ProgramRun r;
        {
            FifoWatchdog watchdog(out);
            r = Ctl({"export", kAddress, "-o", out});
            EXPECT_FALSE(watchdog.fired()) << "the export waited on the FIFO";
        }
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(out + ": cannot be written: ")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(TypeOf(out), type);
        EXPECT_EQ(Contents(Path("target")), "not yours");
        EXPECT_EQ(Entries(m_dir.path()), (QStringList{"out.json", "target"}));
        EXPECT_EQ(m_frames, 0) << "the device was asked all the same";
    }
}

TEST_F(ExportTest, DashIsStandardOutput) {
    const char* kAddress = "127.0.150.4";
    Listen(kAddress);
    const QDir before = QDir::current();
    const ProgramRun r = Ctl({"export", kAddress, "-o", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("{\n    \"channels\": [")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\"ip\": \"192.168.1.200\"")) << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(before.filePath("-")));
}

// A full file system fails the export with the reason, and the previous export stays whole.
TEST_F(ExportTest, OnAFullFileSystemFailsAndKeepsTheOldFile) {
    files_test::FullFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const char* kAddress = "127.0.150.5";
    Listen(kAddress);
    const QString keep = fs.filePath("keep.json");
    Put(keep, "{\"version\": 1}\n");
    ASSERT_TRUE(fs.Fill());
    const ProgramRun r = Ctl({"export", kAddress, "-o", keep});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, keep + ": cannot be written: No space left on device\n");
    EXPECT_EQ(Contents(keep), "{\"version\": 1}\n");
    EXPECT_EQ(Entries(fs.filePath(".")), (QStringList{"filler", "keep.json"}));
}

// Configuration files and inventories: only regular files (or standard input), never waited
// for, never more than 64 MiB. Each is refused at once with exit 2 and the reason.
TEST(CtlInput, OnlyARegularFileOfAtMost64MiBIsRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath("huge.json");
    Put(huge, "");
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), 64 * 1024 * 1024 + 1), 0);
    const struct {
        QStringList args;
        QString error;
    } cases[] = {
        {{"apply", "/dev/zero", "127.0.150.2"}, "/dev/zero: cannot be read: not a regular file\n"},
        {{"diff", "--inventory", "/dev/urandom"},
         "/dev/urandom: cannot be read: not a regular file\n"},
        {{"apply", fifo, "127.0.150.2"}, fifo + ": cannot be read: not a regular file\n"},
        {{"diff", "--inventory", fifo}, fifo + ": cannot be read: not a regular file\n"},
        {{"apply", huge, "127.0.150.2"}, huge + ": cannot be read: too large (over 64 MiB)\n"},
        {{"apply", dir.filePath("absent"), "127.0.150.2"},
         dir.filePath("absent") + ": cannot be read: no such file\n"},
        {{"history", "/dev/zero"}, "/dev/zero: not a regular file\n"},
        {{"history", fifo}, fifo + ": not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        FifoWatchdog watchdog(fifo);
        const ProgramRun r = Ctl(c.args);
        EXPECT_FALSE(watchdog.fired()) << "quillet-ctl waited on the FIFO";
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.toStdString(), c.error.toStdString());
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(CtlInput, DashReadsTheConfigurationFromStandardInput) {
    DeviceFleet fleet;
    ASSERT_TRUE(fleet.listen({QHostAddress("127.0.150.3")})) << fleet.errorString().toStdString();
    QProcess p;
    p.start(QStringLiteral(QUILLET_CTL_PROGRAM), {"diff", "-", "127.0.150.3"});
    ASSERT_TRUE(p.waitForStarted(5000));
    p.write(R"({"version": 1, "channels": [{"channel": 2, "local_port": 4002}]})");
    p.closeWriteChannel();
    ASSERT_TRUE(quillet::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("127.0.150.3 channel.2.local_port: 10002 -> 4002\n"))
        << out.toStdString();
}

QStringList Device(const QString& address, const QStringList& more) {
    return QStringList{"--listen", address} + more;
}

// A confirm that cannot be kept for want of space is answered with the failure notice (226),
// --verbose says why, and the previous state file stays whole.
TEST(DeviceStateFile, ConfirmOnAFullFileSystemIsAFailureAndKeepsTheOldFile) {
    files_test::FullFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const QString state = fs.filePath("device.state");
    Put(state, "ip 10.0.0.9\n");
    ASSERT_TRUE(fs.Fill());
    QProcess device;
    ASSERT_TRUE(emulator_test::StartDevice(
        device, Device("127.0.150.10", {"--state", state, "--verbose"})));
    emulator_test::TestClient client;
    ASSERT_TRUE(client.Connect("127.0.150.10"));
    client.Send(QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"));
    EXPECT_EQ(emulator_test::HexText(client.Take(11 + 8)),
              "FA FB 22 03 01 10 E1 00 00 FC FD FA FB E2 00 00 00 FC FD");
    EXPECT_EQ(emulator_test::StopDevice(device), 0);
    const QString out = QString::fromUtf8(device.readAllStandardOutput());
    const QString err = QString::fromUtf8(device.readAllStandardError());
    const QString why = state + ": No space left on device";
    EXPECT_TRUE(out.contains("-- state not kept: " + why + "\n")) << out.toStdString();
    EXPECT_TRUE(err.contains("quillet-device: 127.0.150.10: state not kept: " + why + "\n"))
        << err.toStdString();
    EXPECT_EQ(Contents(state), "ip 10.0.0.9\n");
    EXPECT_EQ(Entries(fs.filePath(".")), (QStringList{"device.state", "filler"}));
}

// In a state directory a link in place of ADDR.state, even a dangling one, is refused at the
// start as any other file that is not a regular file, and nothing is made where it points.
TEST(DeviceStateFile, ALinkInTheStateDirectoryIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("fleet"));
    Put(dir.filePath("elsewhere"), "ip 10.0.0.9\n");
    const QString link = dir.filePath("fleet/127.0.150.21.state");
    for (const QString& pointsTo : {dir.filePath("elsewhere"), dir.filePath("created")}) {
        SCOPED_TRACE(pointsTo.toStdString());
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(pointsTo, link));
        QProcess device;
        device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM),
                     Device("127.0.150.20-127.0.150.21", {"--state-dir", dir.filePath("fleet")}));
        ASSERT_TRUE(device.waitForFinished(5000));
        EXPECT_EQ(device.exitCode(), 1);
        const QString err = QString::fromUtf8(device.readAllStandardError());
        EXPECT_EQ(err, "quillet-device: cannot use state file: " + link +
                           ": not a regular file (a symbolic link)\n");
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), pointsTo);
        EXPECT_EQ(Contents(dir.filePath("elsewhere")), "ip 10.0.0.9\n");
        EXPECT_FALSE(QFile::exists(dir.filePath("created")));
    }
}

}  // namespace
