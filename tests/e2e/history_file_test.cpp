// users.dat as the page meets it: a FIFO in its place neither holds up the start nor the
// history query, and a save that fails says so. Addresses 127.0.60.10-19.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "device_fixture.h"
#include "support/fifo_watchdog.h"

namespace {

using quillet::test::FifoWatchdog;

class HistoryFileTest : public DeviceTest {};

TEST_F(HistoryFileTest, FifoInPlaceOfTheFileIsNoHistoryWithoutWaiting) {
    const QString path = m_dir.filePath("users.dat");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    StartDevice("127.0.60.10");
    {
        FifoWatchdog watchdog(path);
        StartPage();
        EXPECT_FALSE(watchdog.fired()) << "the start waited on the FIFO";
    }
    EXPECT_EQ(AddressOf(1188), HostOrder("192.168.1.200"));
    EXPECT_EQ(AddressOf(1190), HostOrder("255.255.255.0"));
    Connect("127.0.60.10");
    {
        FifoWatchdog watchdog(path);
        Press(1205);
        EXPECT_FALSE(watchdog.fired()) << "the history query waited on the FIFO";
    }
    EXPECT_EQ(Status(), QStringLiteral("没有历史记录信息"));
    EXPECT_EQ(m_page->m_bHistoryView, 0);
}

TEST_F(HistoryFileTest, ConfirmSaysWhenTheHistoryCannotBeSaved) {
    StartDevice("127.0.60.11");
    Connect("127.0.60.11");
    m_page->SetStatusText(QStringLiteral("before"));
    Press(1207);
    EXPECT_EQ(Status(), QStringLiteral("before")) << "a save that works says nothing";
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));
    ASSERT_TRUE(QFile::exists(m_dir.filePath("users.dat")));

    // A directory in the file's place takes no record.
    ASSERT_TRUE(QFile::remove(m_dir.filePath("users.dat")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("users.dat"));
    Press(1207);
    EXPECT_EQ(Status(), QStringLiteral("历史记录保存失败"));
    EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"))
        << "the command goes out all the same";
}

// Whoever put a link in place of users.dat chose what a confirm would overwrite: the link and
// what it points to stay as they are, and the status line says the history was not saved.
TEST_F(HistoryFileTest, ConfirmNeverWritesThroughALinkInPlaceOfTheFile) {
    const QString target = m_dir.filePath("elsewhere");
    {
        QFile other(target);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's file\n");
    }
    const QString path = m_dir.filePath("users.dat");
    StartDevice("127.0.60.12");
    Connect("127.0.60.12");
    for (const QString& pointsTo : {target, m_dir.filePath("missing")}) {
        SCOPED_TRACE(pointsTo.toStdString());
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(pointsTo, path));
        m_page->SetStatusText(QStringLiteral("before"));
        Press(1207);
        EXPECT_EQ(NextFrame(), QByteArray::fromHex("FA FB 11 01 5C 00 00 FC FD"));
        EXPECT_EQ(Status(), QStringLiteral("历史记录保存失败"));
        EXPECT_EQ(QFileInfo(path).symLinkTarget(), pointsTo);
        QFile other(target);
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), "someone else's file\n");
        EXPECT_FALSE(QFile::exists(m_dir.filePath("missing")));
    }
}

}  // namespace
