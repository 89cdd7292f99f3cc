// Faults and bad input end to end: a device that closes in the middle of a frame, floods the
// page, stops reading, never answers, and a thousand connections made and dropped.
// Addresses 127.0.6.1-59.

#include <dirent.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <random>

#include "device_fixture.h"
#include "link/connection/MySoc.h"
#include "raw_device.h"
#include "support/device_config_printer.h"

namespace {

// One byte of a computed value (its low 8 bits).
QByteArray Byte(int value) {
    return QByteArray(1, static_cast<char>(value));
}

QByteArray Reply(int code, const QByteArray& payload) {
    QByteArray frame =
        QByteArray::fromHex("FA FB") + Byte(code) + Byte(static_cast<int>(payload.size()));
    return frame + payload + QByteArray::fromHex("00 00 FC FD");
}

QByteArray Port(int port) {
    return Byte(port >> 8) + Byte(port);
}

QByteArray Address(int a, int b, int c, int d) {
    return Byte(a) + Byte(b) + Byte(c) + Byte(d);
}

// The eight-channel block that answers a query: device 10.9.8.7/255.255.255.0 via 10.9.8.1;
// channel c listens on 5000 + c, talks to 10.9.8.(10 + c):6000 + c, runs 9600 8N1 and is a
// client when c is odd.
QByteArray KnownBlock() {
    QByteArray p = Address(10, 9, 8, 7) + Address(255, 255, 255, 0) + Address(10, 9, 8, 1);
    for (int c = 1; c <= 8; ++c) p += Port(5000 + c);
    for (int c = 1; c <= 8; ++c) p += Port(6000 + c);
    for (int c = 1; c <= 8; ++c) p += QByteArray::fromHex("24");
    for (int c = 1; c <= 8; ++c) p += Address(10, 9, 8, 10 + c);
    for (int c = 1; c <= 8; ++c) p += Byte(c % 2);
    return Reply(0x32, p);
}

// What KnownBlock() fills in, written out by hand.
DeviceConfig KnownRecord() {
    DeviceConfig r;
    r.deviceIp = Ip(10, 9, 8, 7);
    r.netmask = Ip(255, 255, 255, 0);
    r.gateway = Ip(10, 9, 8, 1);
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        r.localPort[i] = 5001 + i;
        r.remotePort[i] = 6001 + i;
        r.remoteIp[i] = Ip(10, 9, 8, 11 + i);
        r.workMode[i] = (i + 1) % 2;
        r.baudRate[i] = 9600;
        r.dataBits[i] = 8;
        r.parity[i] = 0;
        r.stopBits[i] = 1;
    }
    return r;
}

void ExpectRecord(const DeviceConfig& actual, const DeviceConfig& expected) {
    EXPECT_EQ(ConfigReportText(actual), ConfigReportText(expected));
    EXPECT_EQ(actual, expected) << "every field of the record";
}

int OpenFileDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++n;
        ::closedir(dir);
    }
    return n;
}

// Counts the turns of the event loop while it lives.
class Ticker {
  public:
    Ticker() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(1);
    }
    int Ticks() const { return m_ticks; }

  private:
    QTimer m_timer;
    int m_ticks = 0;
};

class FaultTest : public DeviceTest {
  protected:
    // The log's text after its header line.
    QString LogBody() const { return Log().mid(Log().indexOf('\n') + 1); }
    static QString Connected(const char* address) {
        return QStringLiteral("建立了到%1的连接.").arg(QString::fromLatin1(address));
    }
};

// ---------------------------------------------------------------------------------------------
// The device closes after part of a configuration block.

struct CutCase {
    const char* address;
    int bytesSent;  // of the 100-byte block
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.bytesSent << " bytes";
}

class CloseMidFrameTest : public FaultTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CloseMidFrameTest, ShowsTheCloseDecodesNothingAndReconnects) {
    const CutCase c = GetParam();
    const QByteArray block = KnownBlock();
    ASSERT_EQ(block.size(), 100);
    RawDevice device(c.address, {[&](RawPeer& peer) {
                                     if (!peer.ReadFrame().isEmpty())
                                         peer.Write(block.left(c.bytesSent));
                                 },
                                 [&](RawPeer& peer) {
                                     if (!peer.ReadFrame().isEmpty()) peer.Write(block);
                                     peer.DrainUntilClosed();
                                 }});
    ASSERT_TRUE(device.Listening());

    Connect(c.address);
    Press(1204);
    const QString closed = QStringLiteral("设备%1已关闭.").arg(QString::fromLatin1(c.address));
    ASSERT_TRUE(WaitFor([&] { return Status() == closed; })) << Status().toStdString();
    ExpectDisconnectedLook();
    EXPECT_FALSE(m_page->m_bConnected);
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    EXPECT_EQ(Log(), QString()) << "nothing of the half block is shown";
    ExpectRecord(m_page->m_LiveConfig, DeviceConfig{});
    EXPECT_TRUE(m_host->m_notices.empty());

    // The next connection must not join the old half block to the new bytes.
    Connect(c.address);
    ExpectConnectedLook();
    Press(1204);
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("8号通道配置:")); }));
    EXPECT_TRUE(LogBody().startsWith(QStringLiteral("\n IP:10.9.8.7\n Mask:255.255.255.0\n")));
    EXPECT_TRUE(Log().contains(QStringLiteral("5号通道配置:\n  本地端口号5005,")));
    ExpectRecord(m_page->m_LiveConfig, KnownRecord());
    EXPECT_EQ(m_page->m_Replies.m_nHeld, 0);
}

const CutCase kCuts[] = {
    {"127.0.6.1", 1},   // the first byte of the frame start
    {"127.0.6.2", 4},   // the header alone
    {"127.0.6.3", 79},  // one short of the size at which the block is first examined
    {"127.0.6.4", 99},  // all but the last trailer byte
};
INSTANTIATE_TEST_SUITE_P(Cuts, CloseMidFrameTest, ::testing::ValuesIn(kCuts));

// ---------------------------------------------------------------------------------------------
// Floods at full loopback speed.

constexpr int kFloodBytes = 3 << 20;

// One of each accepted reply, channels and values changing from cycle to cycle; four of them
// (34 to 37) post a notice.
QByteArray ReplyCycle(int i) {
    const int c = i % 8 + 1;
    QByteArray out;
    out += Reply(0x21, Address(10, 1, i >> 8 & 0xFF, i & 0xFF) + Address(255, 255, 0, 0) +
                           Address(10, 1, 0, 1));
    out += Reply(0x22, Byte(c) + Port(1000 + i % 5000));
    out += Reply(0x23, Byte(c) + Port(2000 + i % 5000));
    out += Reply(0x24, Byte(c) + QByteArray::fromHex("24"));
    out += Reply(0x25, Byte(c) + Address(10, 2, 0, i & 0xFF));
    out += Reply(0x77, QByteArray(12, static_cast<char>(i)));
    out += Reply(0x79, QByteArray::fromHex("00"));
    out += Reply(0xE2, {});
    out += KnownBlock();
    out += Reply(0x42, QByteArray::fromHex("00 11 22 33 44 55"));
    out += Reply(0x44, QByteArray::fromHex("45"));
    return out;
}

// Random bytes that never make a frame: no 0xFA of their own, and now and then a frame start
// that the parser must pass over (a length byte that does not fit, an unknown code, a block
// header that waits for 80 bytes and then does not fit either, a lone FA). No trap ends in a
// frame start that a random byte could complete.
QByteArray Garbage(int size) {
    const QByteArray traps[] = {QByteArray::fromHex("FA FB 22 05"), QByteArray::fromHex("FA FB 00"),
                                QByteArray::fromHex("FA FB 32 07"), QByteArray::fromHex("FA 00")};
    std::mt19937 rng(7);
    QByteArray out;
    out.reserve(size + 8);
    while (out.size() < size) {
        if (rng() % 64 == 0) {
            out += traps[rng() % std::size(traps)];
            continue;
        }
        uint32_t v = rng() % 255;
        if (v >= 0xFA) ++v;
        out += static_cast<char>(v);
    }
    return out;
}

TEST_F(FaultTest, FloodOfValidRepliesEndsWithTheLatestEntryAndEveryNotice) {
    const char* address = "127.0.6.10";
    QByteArray flood;
    int cycles = 0;
    while (flood.size() < kFloodBytes) flood += ReplyCycle(cycles++);
    // The end: the known block, a MAC confirmation and one local port.
    const QByteArray tail = KnownBlock() + Reply(0x44, QByteArray::fromHex("45")) +
                            Reply(0x22, QByteArray::fromHex("05") + Port(4321));
    RawDevice device(address, {[&](RawPeer& peer) {
                         if (peer.ReadFrame().isEmpty()) return;
                         if (peer.Write(flood)) peer.Write(tail);
                         peer.DrainUntilClosed();
                     }});
    ASSERT_TRUE(device.Listening());
    Connect(address);

    Ticker ticker;
    Press(1204);  // the device answers with the flood
    const QString last = QStringLiteral("本地端口修改为4321(网络端口5)");
    ASSERT_TRUE(WaitFor([&] { return LogBody() == last; }, 120000))
        << device.Written() << " of " << flood.size() + tail.size() << " bytes written";
    const int ticks = ticker.Ticks();
    const size_t expectedNotices = 4 * static_cast<size_t>(cycles) + 1;
    ASSERT_TRUE(WaitFor([&] { return m_host->m_notices.size() >= expectedNotices; }));
    Settle(50);

    EXPECT_GE(ticks, 5) << "the event loop kept turning during the flood";
    EXPECT_EQ(m_host->m_notices.size(), expectedNotices) << "each reply handled once";
    EXPECT_EQ(m_host->m_notices.back(), std::make_pair(WPARAM{0}, LPARAM{5}));
    EXPECT_EQ(Status(), QStringLiteral("MAC地址修改成功"));
    DeviceConfig expected = KnownRecord();
    expected.localPort[4] = 4321;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(expected.mac, mac, sizeof mac);
    ExpectRecord(m_page->m_LiveConfig, expected);
    EXPECT_EQ(Text(1200), QStringLiteral("00-11-22-33-44-55"));
    EXPECT_TRUE(m_page->m_bConnected);
}

TEST_F(FaultTest, FloodOfGarbageDecodesOnlyTheFrameAtItsEnd) {
    const char* address = "127.0.6.11";
    const QByteArray flood = Garbage(kFloodBytes);
    const QByteArray tail = Reply(0x25, QByteArray::fromHex("08") + Address(10, 20, 30, 40));
    RawDevice device(address, {[&](RawPeer& peer) {
                         if (peer.ReadFrame().isEmpty()) return;
                         if (peer.Write(flood)) peer.Write(tail);
                         peer.DrainUntilClosed();
                     }});
    ASSERT_TRUE(device.Listening());
    Connect(address);

    Ticker ticker;
    Press(1204);
    const QString last = QStringLiteral("网络端口8的远端IP地址修改为：\n\n  IP(10.20.30.40)");
    ASSERT_TRUE(WaitFor([&] { return LogBody() == last; }, 120000))
        << device.Written() << " of " << flood.size() + tail.size() << " bytes written";
    EXPECT_GE(ticker.Ticks(), 5) << "the event loop kept turning during the flood";
    Settle(50);

    EXPECT_EQ(m_host->m_notices, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 8}}));
    EXPECT_EQ(Status(), Connected(address));
    DeviceConfig expected;
    expected.remoteIp[7] = Ip(10, 20, 30, 40);
    ExpectRecord(m_page->m_LiveConfig, expected);
    EXPECT_EQ(m_page->m_Replies.m_nHeld, 0);
}

// A connection whose reader does nothing with what it is offered.
class IdleReader : public CAsyncSocket {
  public:
    bool m_connected = false;

  protected:
    void OnConnect(int error) override { m_connected = error == 0; }
};

TEST_F(FaultTest, AReaderThatFallsBehindHoldsThePeerBackInsteadOfBuffering) {
    const char* address = "127.0.6.12";
    constexpr int kChunk = 1 << 20;
    constexpr int kChunks = 64;
    RawDevice device(address, {[&](RawPeer& peer) {
                         const QByteArray chunk(kChunk, 'x');
                         for (int i = 0; i < kChunks && peer.Write(chunk); ++i) {
                         }
                     }});
    ASSERT_TRUE(device.Listening());
    IdleReader reader;
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.Connect(QString::fromLatin1(address), 65530));
    ASSERT_TRUE(WaitFor([&] { return reader.m_connected; }));
    Settle(500);
    // The system's buffers hold a few MB at most; the rest must wait in the writer.
    EXPECT_LT(device.Written(), int64_t{kChunk} * kChunks / 2);
    reader.Close();
}

// ---------------------------------------------------------------------------------------------
// A device that stops reading, and one that never answers.

TEST_F(FaultTest, PressesNeverWaitForADeviceThatStoppedReading) {
    const char* address = "127.0.6.20";
    EmulatorOptions options;
    options.noRead = true;
    StartDevice(address, options);
    Connect(address);
    // Fill the way to the device first, so that every press below meets full buffers.
    const QByteArray backlog(16 << 20, '\x01');
    ASSERT_EQ(m_page->m_pSocket->Send(backlog.constData(), static_cast<int>(backlog.size())),
              backlog.size());
    Settle(100);

    // 700 presses in rounds of seven commands. A press that waited for the device would not
    // return at all; the bound is only far above what any press takes.
    constexpr qint64 kPressBoundMs = 500;
    Ticker ticker;
    QElapsedTimer clock;
    qint64 slowestMs = 0;
    for (int round = 0; round < 100; ++round) {
        for (int id : {1202, 1204, 1208, 1209, 1210, 1213, 1201}) {
            clock.start();
            Press(id);
            slowestMs = std::max(slowestMs, clock.elapsed());
        }
        // Between rounds the event loop turns: the ticker's 1 ms timer fires again.
        const int ticks = ticker.Ticks();
        ASSERT_TRUE(WaitFor([&] { return ticker.Ticks() > ticks; }, 1000)) << "round " << round;
    }
    EXPECT_LT(slowestMs, kPressBoundMs) << "the slowest press, in ms";
    EXPECT_EQ(Status(), Connected(address)) << "no send failed";
    EXPECT_TRUE(m_page->m_bConnected);
    EXPECT_NE(m_page->m_pSocket, nullptr);
    EXPECT_TRUE(m_boxes.empty());

    Press(1171);
    EXPECT_EQ(Status(), QStringLiteral("断开到设备的连接"));
    ExpectDisconnectedLook();
    EXPECT_EQ(m_page->m_pSocket, nullptr);
}

TEST_F(FaultTest, SilentDeviceKeepsTheConnectionAndShowsNothing) {
    const char* address = "127.0.6.21";
    EmulatorOptions options;
    options.silent = true;
    DeviceEmulator& device = StartDevice(address, options);
    bool deviceSawClose = false;
    QObject::connect(&device, &DeviceEmulator::clientDisconnected, [&] { deviceSawClose = true; });
    Connect(address);

    const std::pair<int, int> buttons[] = {{1204, 18}, {1202, 65}, {1208, 2}, {1209, 3}};
    for (const auto& [id, code] : buttons) {
        Press(id);
        const QByteArray frame = NextFrame();
        ASSERT_GE(frame.size(), 8) << id;
        EXPECT_EQ(static_cast<uint8_t>(frame[2]), code) << id;
    }
    Settle(200);
    EXPECT_EQ(Log(), QString());
    EXPECT_EQ(Status(), Connected(address));
    EXPECT_TRUE(m_host->m_notices.empty());
    EXPECT_TRUE(m_page->m_bConnected);
    ExpectConnectedLook();

    Press(1171);
    EXPECT_EQ(Status(), QStringLiteral("断开到设备的连接"));
    ExpectDisconnectedLook();
    EXPECT_TRUE(WaitFor([&] { return deviceSawClose; }));
}

// ---------------------------------------------------------------------------------------------
// Connections made and dropped a thousand times.

TEST_F(FaultTest, AThousandConnectionsLeaveNoSocketBehind) {
    const char* address = "127.0.6.30";
    DeviceEmulator& device = StartDevice(address);
    auto settleDevice = [&] {
        EXPECT_TRUE(WaitFor([&] { return device.clientCount() == 0; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // One round first, so that whatever Qt opens once for sockets is open before counting.
    Connect(address);
    Press(1171);
    settleDevice();
    const int before = OpenFileDescriptors();

    const QString connected = Connected(address);
    for (int i = 0; i < 1000; ++i) {
        Press(1171);
        ASSERT_TRUE(WaitFor([&] { return Status() == connected; })) << "cycle " << i;
        Press(1171);
        ASSERT_EQ(Status(), QStringLiteral("断开到设备的连接"));
        // The device's side of each closed connection goes as well.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settleDevice();
    EXPECT_LE(OpenFileDescriptors(), before + 2);
    EXPECT_EQ(m_page->m_pSocket, nullptr);
    ExpectDisconnectedLook();
}

}  // namespace
