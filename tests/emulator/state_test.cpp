// The state file: a confirmed configuration survives a restart, an unconfirmed change does not,
// a hand-written file is read as documented and a file that cannot be kept is reported.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "emulator/DeviceEmulator.h"
#include "emulator_test_support.h"
#include "support/fifo_watchdog.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::TestClient;

namespace {

// A file that cannot be opened reads as empty, so a missing state file shows up as a text mismatch
// in the test that compares it.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces any earlier content, since WriteOnly alone truncates; the malformed-file loop relies on
// that. ASSERT_TRUE works only in a function returning void, and a failure leaves just this
// helper, so the calling test goes on. The text is flushed when f is destroyed.
void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// 127.0.1.80 onwards: one address per test case.

TEST(StateFile, ConfirmedConfigurationSurvivesARestart) {
    QTemporaryDir dir;
    EmulatorOptions o;
    o.stateFile = dir.filePath("device.txt");
    {
        // The first device lives in a block so that its address is free again and its
        // configuration in memory is gone before the restart.
        DeviceEmulator device(o);
        // The file does not exist yet. That is a normal first start, not an error.
        EXPECT_EQ(device.stateError(), QString());
        ASSERT_TRUE(device.listen(QHostAddress("127.0.1.80")));
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.1.80"));
        client.Send(QByteArray::fromHex(
            "FA FB 02 03 01 10 E1 00 00 FC FD FA FB 05 05 02 0A 01 02 03 00 00 FC FD"
            "FA FB 11 01 5C 00 00 FC FD"));
        // The answers to the two changes and the confirm are 11, 13 and 100 bytes long. Once they
        // have arrived, the confirmed state is settled and the next change clearly comes after it.
        client.Take(11 + 13 + 100);
        // Changed after the confirm: lost at the restart.
        client.Send(QByteArray::fromHex("FA FB 02 03 03 15 B3 00 00 FC FD"));
        // Waiting for the reply proves that the device accepted port 0x15B3 = 5555 for channel 3.
        // The file below must still say 10003.
        client.Take(11);
    }
    // The whole text is compared, so the order of lines and keys, the number formats and the
    // header comment are all fixed. Changed against the factory values are channel 1's local-port
    // and channel 2's remote-ip.
    EXPECT_EQ(
        ReadFile(o.stateFile),
        "# quillet-device state\n"
        "ip 192.168.1.200\n"
        "mask 255.255.255.0\n"
        "gateway 192.168.1.1\n"
        "mac 04-A1-B2-C3-D4-E5\n"
        "chip-id 51-4C-54-38-43-48-00-01-20-24-06-15\n"
        "channel 1 mode=server local-port=4321 remote-port=20001 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 2 mode=client local-port=10002 remote-port=20002 remote-ip=10.1.2.3 serial=0x24\n"
        "channel 3 mode=server local-port=10003 remote-port=20003 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 4 mode=client local-port=10004 remote-port=20004 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 5 mode=server local-port=10005 remote-port=20005 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 6 mode=client local-port=10006 remote-port=20006 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 7 mode=server local-port=10007 remote-port=20007 remote-ip=192.168.1.222 "
        "serial=0x24\n"
        "channel 8 mode=client local-port=10008 remote-port=20008 remote-ip=192.168.1.222 "
        "serial=0x24\n");

    DeviceEmulator restarted(o);
    EXPECT_EQ(restarted.stateError(), QString());
    ASSERT_TRUE(restarted.listen(QHostAddress("127.0.1.80")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.80"));
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    QByteArray expected = FactoryBlock();
    // Offsets 16 and 17 hold channel 1's local port, 0x10E1 = 4321. Channel 2's remote address
    // lies at 56 + 4 = 60, behind that of channel 1.
    expected[16] = char(0x10);
    expected[17] = char(0xE1);
    expected.replace(60, 4, QByteArray::fromHex("0A 01 02 03"));
    EXPECT_EQ(HexText(client.Take(100)), HexText(expected));
    // Loading fills both copies, so right after a restart no change is waiting for a confirm.
    EXPECT_EQ(restarted.working(), restarted.stored());
}

TEST(StateFile, HandWrittenFileIsReadAndMissingKeysKeepFactoryValues) {
    QTemporaryDir dir;
    EmulatorOptions o;
    o.stateFile = dir.filePath("device.txt");
    // The file may be looser than what the device writes: comments, blank lines, repeated spaces,
    // keys in another order and channels out of sequence. Numbers may be decimal or hexadecimal,
    // so serial=168 is 0xA8 and remote-port=0x50 is 80. A mode may be a number instead of a word.
    WriteFile(o.stateFile,
              "# edited by hand\n"
              "\n"
              "ip 10.0.0.9\n"
              "mac 50-6B-02-0D-A1-F3\n"
              "channel 8 mode=7 serial=168 remote-port=0x50\n"
              "channel 2   local-port=1\n");
    DeviceEmulator device(o);
    ASSERT_EQ(device.stateError(), QString());
    // Starting from the factory state and setting only what the file names also checks the rest:
    // channel 2, for example, gets local port 1 but keeps its other factory values.
    EmulatorState expected = EmulatorState::Factory();
    expected.ip = 0x0A000009;
    expected.mac = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    expected.channels[7].workMode = 7;
    expected.channels[7].serial = 0xA8;
    expected.channels[7].remotePort = 80;
    expected.channels[1].localPort = 1;
    EXPECT_EQ(device.working(), expected);
    EXPECT_EQ(device.stored(), expected);
}

TEST(StateFile, MalformedFileIsReportedAndLeftAlone) {
    QTemporaryDir dir;
    // Each line breaks one rule: an address part above 255, an address with three parts, a MAC of
    // five bytes, a channel above 8, a port above 65535, an unknown channel key and an unknown
    // top-level key.
    const char* bad[] = {
        "ip 10.0.0.256\n",
        "mask 255.255.255\n",
        "mac 50-6B-02-0D-A1\n",
        "channel 9 local-port=1\n",
        "channel 1 local-port=65536\n",
        "channel 1 speed=9600\n",
        "colour blue\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EmulatorOptions o;
        o.stateFile = dir.filePath("device.txt");
        WriteFile(o.stateFile, QByteArray("ip 10.0.0.9\n") + text);
        DeviceEmulator device(o);
        EXPECT_TRUE(device.stateError().contains("line 2")) << device.stateError().toStdString();
        EXPECT_EQ(device.working(), EmulatorState::Factory());
    }
}

TEST(StateFile, OnlyARegularFileOfSensibleSizeIsRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero");
    // The link leads to a device that never ends, so the check has to look at the target's type,
    // not at the link or at a reported size.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QDir(dir.path()).mkdir("directory"));
    const QString huge = dir.filePath("huge");
    // One byte over the limit of 65536. The content would pass as a single comment line, so only
    // the size can cause the refusal.
    WriteFile(huge, QByteArray(64 * 1024 + 1, '#'));
    const QString exact = dir.filePath("exact");
    // The address line is 12 bytes long, so the padding brings the file to exactly 65536 bytes.
    // The limit itself is still allowed, and the blank lines do no harm.
    WriteFile(exact, "ip 10.0.0.9\n" + QByteArray(64 * 1024 - 12, '\n'));
    const struct {
        QString path;
        const char* error;  // nullptr: read
    } cases[] = {
        {fifo, "not a regular file"},
        {zero, "not a regular file"},
        {dir.filePath("directory"), "not a regular file"},
        {huge, "too large"},
        {exact, nullptr},
    };
    // Lets a reader blocked in open() go on, so that a fault fails the test instead of hanging it.
    const quillet::test::FifoWatchdog watchdog(fifo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each case starts from a fresh state, so a value left by an earlier file cannot hide a
        // failure.
        EmulatorState state = EmulatorState::Factory();
        QString error;
        bool existed = false;
        const bool ok = emulator::LoadStateFile(c.path, state, &existed, &error);
        // A path that is refused still counts as existing; only an absent file clears the flag.
        EXPECT_TRUE(existed);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.startsWith(c.path + ": ")) << error.toStdString();
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            // A failed load must leave the caller's state as it was.
            EXPECT_EQ(state, EmulatorState::Factory());
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(state.ip, 0x0A000009u);
        }
    }
    EXPECT_FALSE(watchdog.fired()) << "opening the FIFO waited for a writer";
    // Starts as true so that the check below proves LoadStateFile() sets it to false. An absent
    // file is a success, told apart only by this flag, and no error text is needed for it, so
    // nullptr is passed.
    bool existed = true;
    EmulatorState state;
    EXPECT_TRUE(emulator::LoadStateFile(dir.filePath("absent"), state, &existed, nullptr));
    EXPECT_FALSE(existed);
}

TEST(StateFile, ConfirmThatCannotBeKeptIsAFailure) {
    QTemporaryDir dir;
    EmulatorOptions o;
    // The parent directory is never created, so each attempt to write the file fails.
    o.stateFile = dir.filePath("missing-dir/device.txt");
    DeviceEmulator device(o);
    QSignalSpy failures(&device, &DeviceEmulator::stateSaveFailed);
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.81")));
    TestClient client;
    ASSERT_TRUE(client.Connect("127.0.1.81"));
    client.Send(
        QByteArray::fromHex("FA FB 02 03 01 10 E1 00 00 FC FD FA FB 11 01 5C 00 00 FC FD"
                            "FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD"));
    // The port change needs no file and succeeds with 11 bytes. The confirm is refused with the
    // 8-byte E2 reply, and the MAC change answers 46 where a successful one answers 45.
    EXPECT_EQ(
        HexText(client.Take(11 + 8 + 9)),
        "FA FB 22 03 01 10 E1 00 00 FC FD FA FB E2 00 00 00 FC FD FA FB 44 01 46 00 00 FC FD");
    // One signal each for the confirm and the MAC change, the two commands that write the file.
    EXPECT_EQ(failures.size(), 2);
    EXPECT_EQ(device.stored(), EmulatorState::Factory());
    // A MAC that could not be saved must not stay in the working configuration either, or the
    // device would use an address that it loses at the next start.
    EXPECT_EQ(device.working().mac, EmulatorState::Factory().mac);
}

TEST(StateFile, NewMacSurvivesARestart) {
    QTemporaryDir dir;
    EmulatorOptions o;
    o.stateFile = dir.filePath("device.txt");
    {
        DeviceEmulator device(o);
        ASSERT_TRUE(device.listen(QHostAddress("127.0.1.82")));
        TestClient client;
        ASSERT_TRUE(client.Connect("127.0.1.82"));
        client.Send(QByteArray::fromHex("FA FB 43 06 50 6B 02 0D A1 F3 00 00 FC FD"));
        // Reading the reply before the block ends ensures that the command was handled, and the
        // file written, before the device is destroyed. No confirm is sent, so the new MAC can
        // only have been saved by the command itself.
        EXPECT_EQ(HexText(client.Take(9)), "FA FB 44 01 45 00 00 FC FD");
    }
    DeviceEmulator restarted(o);
    const std::array<uint8_t, 6> mac{0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    EXPECT_EQ(restarted.working().mac, mac);
}

}  // namespace
