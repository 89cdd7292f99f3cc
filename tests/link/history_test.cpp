/*
 * Checks that a DeviceConfig is saved as a fixed 284-byte little-endian record and read back
 * unchanged. Expected files are built byte by byte, independently of the code that writes them, so
 * a matching mistake in saving and loading cannot cancel out. Each test works in its own temporary
 * directory. The write-failure tests install a hook that makes a chosen write fail, then check
 * that the previous file survives; the hook must be cleared before a normal save can succeed.
 */
#include "link/History.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/Files.h"
#include "support/device_config_printer.h"
#include "support/hex.h"
#include "support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using quillet::test::BytesFromHex;
using quillet::test::ScopedCurrentDir;

// An unreadable file gives the same empty result as an empty one, so compare it with a non-empty
// image.
Bytes ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

void WriteAll(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              static_cast<qint64>(bytes.size()));
}

DeviceConfig Filled(uint8_t byte) {
    DeviceConfig c;
    // Fills the whole object with a recognizable value, so a field that a load fails to set stands
    // out. The cast tells the compiler that overwriting the class as raw bytes is intended.
    std::memset(static_cast<void*>(&c), byte, sizeof c);
    return c;
}

// Sets first, middle and last array elements, so that a wrong offset or element size moves a value
// to a visibly different place.
DeviceConfig Sample() {
    DeviceConfig c;
    c.deviceIp = 0xC0A801C8;  // 192.168.1.200
    c.netmask = 0xFFFFFF00;
    c.gateway = 0xC0A80101;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::memcpy(c.mac, mac, 6);
    c.workMode[0] = 1;
    c.localPort[7] = 10008;
    c.remoteIp[2] = 0x0A000005;
    c.baudRate[0] = 115200;
    c.stopBits[7] = -1;
    return c;
}

// The file image of Sample(), byte by byte.
Bytes SampleImage() {
    Bytes b(284, 0);
    auto put = [&](size_t at, const char* hex) {
        const Bytes v = BytesFromHex(hex);
        std::copy(v.begin(), v.end(), b.begin() + at);
    };
    // Integers are stored lowest byte first, so 0xC0A801C8 becomes C8 01 A8 C0. The MAC below is a
    // byte array and keeps its order.
    put(8, "C8 01 A8 C0");
    put(12, "00 FF FF FF");
    put(16, "01 01 A8 C0");
    put(20, "50 6B 02 0D A1 F3");
    put(28, "01 00 00 00");           // workMode[0]
    // Elements take four bytes, so index 7 lies at 60 + 28 = 88; 10008 is 0x2718, stored as 18 27.
    put(60 + 7 * 4, "18 27 00 00");   // localPort[7] = 10008
    put(124 + 2 * 4, "05 00 00 0A");  // remoteIp[2] = 10.0.0.5
    put(156, "00 C2 01 00");          // baudRate[0] = 115200
    put(252 + 7 * 4, "FF FF FF FF");  // stopBits[7] = -1
    return b;
}

TEST(HistoryFile, SaveWritesTheLittleEndianImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(SaveHistory(Sample(), dir.filePath("users.dat")));
    EXPECT_EQ(ReadAll(dir.filePath("users.dat")), SampleImage());
    DeviceConfig back = Filled(0x77);
    ASSERT_TRUE(LoadHistory(back, dir.filePath("users.dat")));
    EXPECT_EQ(back, Sample());
}

TEST(HistoryFile, DefaultPathIsTheCurrentDirectory) {
    QTemporaryDir dir;
    ScopedCurrentDir cwd(dir.path());
    ASSERT_TRUE(SaveHistory(Sample()));
    EXPECT_EQ(ReadAll(dir.filePath("users.dat")), SampleImage());
    DeviceConfig back;
    EXPECT_TRUE(LoadHistory(back));
    EXPECT_EQ(back.deviceIp, 0xC0A801C8u);
}

TEST(HistoryFile, MissingOrShortFileIsNoHistory) {
    QTemporaryDir dir;
    DeviceConfig out = Filled(0x77);
    EXPECT_FALSE(LoadHistory(out, dir.filePath("users.dat")));
    // A failed load resets the record to its defaults instead of leaving the caller's old content
    // in place.
    EXPECT_EQ(out, DeviceConfig{});

    Bytes shortImage = SampleImage();
    // One byte short of a full record, the closest size that must be refused.
    shortImage.resize(283);
    WriteAll(dir.filePath("users.dat"), shortImage);
    out = Filled(0x77);
    EXPECT_FALSE(LoadHistory(out, dir.filePath("users.dat")));
    EXPECT_EQ(out, DeviceConfig{});

    WriteAll(dir.filePath("users.dat"), {});
    EXPECT_FALSE(LoadHistory(out, dir.filePath("users.dat")));

    // A directory cannot be read as a record.
    out = Filled(0x77);
    EXPECT_FALSE(LoadHistory(out, dir.path()));
    EXPECT_EQ(out, DeviceConfig{});
}

TEST(HistoryFile, LongerFileGivesItsFirstRecord) {
    QTemporaryDir dir;
    Bytes image = SampleImage();
    // Sixteen bytes beyond the record, which loading has to ignore.
    image.resize(300, 0xAB);
    WriteAll(dir.filePath("users.dat"), image);
    DeviceConfig out;
    ASSERT_TRUE(LoadHistory(out, dir.filePath("users.dat")));
    EXPECT_EQ(out, Sample());
}

class HistoryWriteFailure : public ::testing::Test {
  protected:
    // The hook stays installed after the test body ends, and it refers to a local counter there,
    // so it must not be left for another save.
    void TearDown() override { files::SetWriteHookForTesting({}); }
};

TEST_F(HistoryWriteFailure, FailedSaveKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("users.dat");
    ASSERT_TRUE(SaveHistory(Sample(), path));
    for (int failAt : {0, 1, 30, 70}) {
        SCOPED_TRACE(failAt);
        int writes = 0;
        files::SetWriteHookForTesting(
            [&](const char*, int64_t) { return writes++ < failAt ? 0 : ENOSPC; });
        EXPECT_FALSE(SaveHistory(Filled(0x11), path));
        // The hook lets failAt writes through and answers the next with ENOSPC. For 30 that is 31
        // calls, which shows that saving stops at the first failure; 70 also shows that one save
        // makes more than 70 writes.
        EXPECT_EQ(writes, failAt + 1);
        EXPECT_EQ(ReadAll(path), SampleImage());
        // No temporary file is left behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"users.dat"});
    }
    files::SetWriteHookForTesting({});
    ASSERT_TRUE(SaveHistory(DeviceConfig{}, path));
    EXPECT_EQ(ReadAll(path), Bytes(284, 0));
}

TEST_F(HistoryWriteFailure, SaveIntoAMissingDirectoryFails) {
    QTemporaryDir dir;
    EXPECT_FALSE(SaveHistory(Sample(), dir.filePath("absent/users.dat")));
    EXPECT_FALSE(QFile::exists(dir.filePath("absent/users.dat")));
}

}  // namespace
