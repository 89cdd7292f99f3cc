// The channels carry data: a server channel bridges a TCP client to its serial line, a client
// channel dials its remote, the line is paced at its rate, garbles when its peer is set up
// differently, and may be a pseudo-terminal. Addresses 127.0.200.x; data ports 41000 and up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "emulator/ChannelBridge.h"
#include "emulator/CommandLine.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/DeviceFleet.h"
#include "emulator/SerialLine.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator::ChannelBridge;
using emulator_test::HexText;
using emulator_test::TestClient;
using quillet::test::Settle;
using quillet::test::WaitFor;
using Activity = ChannelBridge::Activity;

namespace {

// A client of a channel's data port that notes when each piece of the echo arrived.
class DataClient {
  public:
    bool Connect(const char* address, quint16 port) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_received += m_socket.readAll();
            m_arrivals.push_back({m_clock.nsecsElapsed(), m_received.size()});
        });
        m_clock.start();
        m_socket.connectToHost(QHostAddress(QLatin1String(address)), port);
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                       3000);
    }
    void Send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    QByteArray Take(qsizetype count, int timeoutMs = 3000) {
        [[maybe_unused]] const bool all =
            WaitFor([&] { return m_received.size() >= count; }, timeoutMs);
        const QByteArray taken = m_received.left(count);
        m_received.remove(0, taken.size());
        return taken;
    }
    bool WaitForDisconnect() {
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                       3000);
    }
    // Bytes per second from the first piece of the echo to the last, the first piece not counted.
    double Rate() const {
        if (m_arrivals.size() < 2) return 0;
        const double seconds =
            static_cast<double>(m_arrivals.back().ns - m_arrivals.front().ns) / 1e9;
        return static_cast<double>(m_arrivals.back().total - m_arrivals.front().total) / seconds;
    }
    size_t Pieces() const { return m_arrivals.size(); }

  private:
    struct Arrival {
        qint64 ns;
        qsizetype total;
    };
    QTcpSocket m_socket;
    QElapsedTimer m_clock;
    QByteArray m_received;
    std::vector<Arrival> m_arrivals;
};

// Sends one command frame to the device's port 65530 and waits for its reply of `replyBytes`.
void Command(const char* address, const char* hex, qsizetype replyBytes) {
    TestClient client;
    ASSERT_TRUE(client.Connect(QLatin1String(address)));
    client.Send(QByteArray::fromHex(hex));
    ASSERT_EQ(client.Take(replyBytes).size(), replyBytes);
}

QByteArray Pattern(qsizetype n) {
    QByteArray bytes(n, '\0');
    for (qsizetype i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// A non-blocking POSIX client of address:port; -1 when it could not connect.
int RawClient(const char* address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(QHostAddress(QLatin1String(address)).toIPv4Address());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

struct Device {
    explicit Device(EmulatorOptions options = {}) : emulator(std::move(options)) {
        QObject::connect(&emulator, &DeviceEmulator::trafficLogged,
                         [this](const QString& line) { lines << line; });
    }
    ChannelBridge& Channel(int n) { return emulator.channels().Channel(n); }
    qsizetype LinesWith(const QString& text) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString& l) { return l.contains(text); });
    }

    DeviceEmulator emulator;
    QStringList lines;
};

EmulatorOptions Verbose() {
    EmulatorOptions options;
    options.verbose = true;
    return options;
}

TEST(ChannelLine, BitsAndBytesPerSecondFollowTheSettings) {
    const struct {
        uint8_t settings;
        int bits;
        double bytesPerSecond;
        const char* text;
    } cases[] = {
        {0x28, 10, 11520, "115200-8-none-1"},
        {0x24, 10, 960, "9600-8-none-1"},
        {0xA8, 11, 115200.0 / 11, "115200-8-even-1"},
        {0x51, 11, 1200.0 / 11, "1200-7-odd-2"},
        {0x38, 11, 115200.0 / 11, "115200-8-none-2"},
        {0x20, 10, 0, "code0-8-none-1"},
        {0x2B, 10, 0, "code11-8-none-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(emulator::LineBitsPerByte(c.settings), c.bits);
        EXPECT_DOUBLE_EQ(emulator::LineBytesPerSecond(c.settings), c.bytesPerSecond);
        EXPECT_EQ(emulator::LineSettingsText(c.settings).toStdString(), c.text);
    }
}

TEST(ChannelLine, SerialLineOptionsAreParsed) {
    DeviceCommandLine cmd;
    QString error;
    ASSERT_TRUE(ParseDeviceCommandLine(
        {"--serial-line", "3=115200-8-none-1", "--serial-line=8=1200-7-odd-2", "--serial-line",
         "2=9600-8-even-1", "--serial-pty", "ptys", "--no-pacing"},
        cmd, &error))
        << error.toStdString();
    EXPECT_EQ(cmd.options.serialLines, (QMap<int, uint8_t>{{2, 0xA4}, {3, 0x28}, {8, 0x51}}));
    EXPECT_EQ(cmd.options.serialPtyDir, "ptys");
    EXPECT_TRUE(cmd.options.noPacing);

    for (const char* bad : {"0=9600-8-none-1", "9=9600-8-none-1", "3:9600-8-none-1",
                            "3=", "3=9601-8-none-1", "3=9600-9-none-1", "3=9600-8-mark-1",
                            "3=9600-8-none-3", "3=9600-8-none", "3=0-8-none-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDeviceCommandLine({"--serial-line", bad}, cmd, &error));
        EXPECT_TRUE(error.startsWith("--serial-line needs CH=BAUD-DATA-PARITY-STOP"))
            << error.toStdString();
    }
    EXPECT_FALSE(ParseDeviceCommandLine({"--serial-pty="}, cmd, &error));
    EXPECT_EQ(error, "--serial-pty needs a directory name");
}

TEST(ChannelServer, EchoesAtTheLineRate) {
    const struct {
        uint8_t settings;
        qsizetype bytes;
        double rate;
    } cases[] = {
        {0x28, 8000, 11520},  // 115200 baud, 8N1
        {0x24, 800, 960},     // 9600 baud, 8N1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Device device;
        device.emulator.working().channels[0].localPort = 41001;
        device.emulator.working().channels[0].serial = c.settings;
        ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.1")));
        DataClient client;
        ASSERT_TRUE(WaitFor([&] { return device.Channel(1).activity() == Activity::Listening; }));
        ASSERT_TRUE(client.Connect("127.0.200.1", 41001));
        const QByteArray sent = Pattern(c.bytes);
        client.Send(sent);
        EXPECT_EQ(client.Take(c.bytes, 3000), sent);
        EXPECT_NEAR(client.Rate(), c.rate, c.rate * 0.1);
        // A smooth stream, not a few bursts.
        EXPECT_GT(client.Pieces(), 50u);
    }
}

TEST(ChannelServer, ASecondClientReplacesTheFirst) {
    Device device(Verbose());
    device.emulator.working().channels[2].localPort = 41003;
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.3")));
    ASSERT_TRUE(WaitFor([&] { return device.Channel(3).activity() == Activity::Listening; }));
    DataClient first;
    ASSERT_TRUE(first.Connect("127.0.200.3", 41003));
    first.Send("one");
    EXPECT_EQ(first.Take(3), "one");

    DataClient second;
    ASSERT_TRUE(second.Connect("127.0.200.3", 41003));
    EXPECT_TRUE(first.WaitForDisconnect());
    second.Send("two");
    EXPECT_EQ(second.Take(3), "two");
    EXPECT_EQ(device.LinesWith("ch3 client 127.0.0.1:"), 3)
        << device.lines.join('\n').toStdString();
    EXPECT_EQ(device.LinesWith(" replaced by 127.0.0.1:"), 1);
}

TEST(ChannelServer, AClientThatHalfClosesGetsTheWholeEchoFirst) {
    Device device;
    device.emulator.working().channels[1].workMode = 0;  // a server, on 9600-8-none-1
    device.emulator.working().channels[1].localPort = 41012;
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.12")));
    ASSERT_TRUE(WaitFor([&] { return device.Channel(2).activity() == Activity::Listening; }));
    const int fd = RawClient("127.0.200.12", 41012);
    ASSERT_GE(fd, 0);
    const QByteArray sent = Pattern(96);  // 0.1 s on the line
    ASSERT_EQ(::send(fd, sent.constData(), sent.size(), MSG_NOSIGNAL), sent.size());
    ::shutdown(fd, SHUT_WR);
    QByteArray echo;
    bool closed = false;
    WaitFor(
        [&] {
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) echo.append(buffer, n);
            closed = n == 0;
            return closed;
        },
        3000);
    ::close(fd);
    EXPECT_EQ(HexText(echo), HexText(sent));
    EXPECT_TRUE(closed);
}

TEST(ChannelServer, ALocalPortChangeMovesTheListenerAtOnce) {
    Device device;
    device.emulator.working().channels[4].localPort = 41005;
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.4")));
    DataClient before;
    ASSERT_TRUE(before.Connect("127.0.200.4", 41005));

    // Channel 5's local port becomes 41055 (0xA05F).
    Command("127.0.200.4", "FA FB 02 03 05 A0 5F 00 00 FC FD", 11);
    EXPECT_TRUE(before.WaitForDisconnect());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress("127.0.200.4"), 41005);
    EXPECT_FALSE(refused.waitForConnected(1000));
    DataClient after;
    ASSERT_TRUE(after.Connect("127.0.200.4", 41055));
    after.Send("moved");
    EXPECT_EQ(after.Take(5), "moved");
}

// Writes without ever reading until the socket takes no more, several times over a second, and
// notes the most the channel held meanwhile.
TEST(ChannelServer, AClientThatNeverReadsIsHeldBackWithoutGrowingMemory) {
    const struct {
        bool paced;
        qsizetype mostHeld;  // both ways together
    } cases[] = {{true, 8 * 1024}, {false, 128 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paced);
        EmulatorOptions options;
        options.noPacing = !c.paced;
        Device device(options);
        device.emulator.working().channels[0].localPort = 41006;
        device.emulator.working().channels[0].serial = 0x28;
        ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.6")));
        ASSERT_TRUE(WaitFor([&] { return device.Channel(1).activity() == Activity::Listening; }));

        const int fd = RawClient("127.0.200.6", 41006);
        ASSERT_GE(fd, 0);
        const QByteArray block(64 * 1024, 'x');
        qint64 written = 0;
        qsizetype mostHeld = 0;
        bool heldBack = false;
        for (int round = 0; round < 10; ++round) {
            for (;;) {
                const ssize_t n = ::send(fd, block.constData(), block.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                written += n;
            }
            heldBack = errno == EAGAIN || errno == EWOULDBLOCK;
            Settle(100);
            mostHeld = std::max(mostHeld, device.Channel(1).BufferedBytes());
        }
        ::close(fd);
        EXPECT_TRUE(heldBack);
        EXPECT_GT(written, 10 * c.mostHeld);
        EXPECT_LE(mostHeld, c.mostHeld);
    }
}

TEST(ChannelClient, DialsItsRemoteOnceSetAndAgainWhenTheListenerComesBack) {
    Device device(Verbose());
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.2")));
    // Channel 2 is a client from the factory, of 192.168.1.222, and stays idle.
    Settle(50);
    EXPECT_EQ(device.Channel(2).activity(), Activity::Idle);

    auto server = std::make_unique<QTcpServer>();
    ASSERT_TRUE(server->listen(QHostAddress("127.0.200.20"), 41020));
    // Remote IP 127.0.200.20, then remote port 41020 (0xA03C).
    Command("127.0.200.2", "FA FB 05 05 02 7F 00 C8 14 00 00 FC FD", 13);
    Command("127.0.200.2", "FA FB 03 03 02 A0 3C 00 00 FC FD", 11);
    ASSERT_TRUE(WaitFor([&] { return server->hasPendingConnections(); }, 3000));
    QTcpSocket* line = server->nextPendingConnection();
    // From the device's own address, as a device dials.
    EXPECT_EQ(line->peerAddress(), QHostAddress("127.0.200.2"));
    line->write("ping");
    ASSERT_TRUE(WaitFor([&] { return line->bytesAvailable() >= 4; }, 3000));
    EXPECT_EQ(line->readAll(), "ping");
    EXPECT_EQ(device.LinesWith("ch2 connected to 127.0.200.20:41020"), 1);

    // The listener goes away; the channel keeps dialling, and connects once it is back.
    const qsizetype refusedBefore = device.LinesWith("ch2 cannot connect to 127.0.200.20:41020");
    server.reset();
    ASSERT_TRUE(WaitFor([&] { return device.Channel(2).activity() == Activity::Dialling; }, 3000));
    EXPECT_EQ(device.LinesWith("ch2 connection to 127.0.200.20:41020 disconnected"), 1);
    ASSERT_TRUE(WaitFor(
        [&] {
            return device.LinesWith("ch2 cannot connect to 127.0.200.20:41020") > refusedBefore;
        },
        3000))
        << device.lines.join('\n').toStdString();
    server = std::make_unique<QTcpServer>();
    ASSERT_TRUE(server->listen(QHostAddress("127.0.200.20"), 41020));
    ASSERT_TRUE(WaitFor([&] { return server->hasPendingConnections(); }, 7000));
    line = server->nextPendingConnection();
    line->write("again");
    ASSERT_TRUE(WaitFor([&] { return line->bytesAvailable() >= 5; }, 3000));
    EXPECT_EQ(line->readAll(), "again");
    EXPECT_EQ(device.Channel(2).activity(), Activity::Connected);
}

TEST(ChannelClient, ARemoteOutsideLoopbackIsNeverDialled) {
    Device device(Verbose());
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.9")));
    // Channel 4: remote 10.1.2.3, remote port 41040 (0xA050); then a query, which changes nothing.
    Command("127.0.200.9", "FA FB 05 05 04 0A 01 02 03 00 00 FC FD", 13);
    Command("127.0.200.9", "FA FB 03 03 04 A0 50 00 00 FC FD", 11);
    Command("127.0.200.9", "FA FB 12 01 5C 00 00 FC FD", 100);
    Settle(100);
    EXPECT_EQ(device.Channel(4).activity(), Activity::Idle);
    EXPECT_EQ(device.LinesWith("dialling"), 0) << device.lines.join('\n').toStdString();
    EXPECT_EQ(device.LinesWith("ch4 idle: remote 10.1.2.3 is not a loopback address "
                               "(--allow-remote dials it)"),
              2);  // once for each change
    EXPECT_EQ(device.LinesWith("ch2 idle: remote 192.168.1.222 is not a loopback address"), 1);
}

TEST(ChannelLine, GarblesWhileThePeerDiffersAndNotOnceTheSettingsMatch) {
    EmulatorOptions options = Verbose();
    options.serialLines.insert(1, 0x28);  // the peer: 115200-8-none-1
    Device device(options);
    device.emulator.working().channels[0].localPort = 41011;  // 9600-8-none-1 from the factory
    ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.11")));
    ASSERT_TRUE(WaitFor([&] { return device.Channel(1).activity() == Activity::Listening; }));
    EXPECT_EQ(device.LinesWith("ch1 serial 9600-8-none-1, line peer 115200-8-none-1: garbled"), 1);
    const QByteArray sent = "0123456789ABCDEF0123456789ABCDEF";

    QByteArray garbled[2];
    for (QByteArray& echo : garbled) {
        DataClient client;
        ASSERT_TRUE(client.Connect("127.0.200.11", 41011));
        client.Send(sent);
        echo = client.Take(sent.size());
        ASSERT_EQ(echo.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) EXPECT_NE(echo[i], sent[i]) << i;
    }
    // Every connection starts the line afresh: the same bytes garble the same way.
    EXPECT_EQ(HexText(garbled[0]), HexText(garbled[1]));

    // The channel set to the peer's settings: the line is clean, on a connection that was open.
    DataClient client;
    ASSERT_TRUE(client.Connect("127.0.200.11", 41011));
    Command("127.0.200.11", "FA FB 04 02 01 28 00 00 FC FD", 10);
    client.Send(sent);
    EXPECT_EQ(client.Take(sent.size()), sent);
    EXPECT_EQ(device.LinesWith("ch1 serial 115200-8-none-1"), 1);
}

// The pseudo-terminal's slave, opened as a program playing the serial device opens it.
int OpenSlave(const QString& link) {
    return ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

QByteArray ReadSlave(int fd, qsizetype count) {
    QByteArray got;
    WaitFor(
        [&] {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, n);
            return got.size() >= count;
        },
        3000);
    return got;
}

TEST(ChannelPty, CarriesBytesBothWays) {
    QTemporaryDir dir;
    const QString link = QDir(dir.path()).filePath("127.0.200.7-ch1");
    {
        EmulatorOptions options;
        options.serialPtyDir = dir.path();
        Device device(options);
        device.emulator.working().channels[0].localPort = 41071;
        device.emulator.working().channels[0].serial = 0x28;
        ASSERT_TRUE(device.emulator.listen(QHostAddress("127.0.200.7")))
            << device.emulator.errorString().toStdString();
        for (int n = 1; n <= 8; ++n) {
            const QString name = QStringLiteral("127.0.200.7-ch%1").arg(n);
            EXPECT_TRUE(
                QFile::symLinkTarget(QDir(dir.path()).filePath(name)).startsWith("/dev/pts/"))
                << name.toStdString();
        }
        const int slave = OpenSlave(link);
        ASSERT_GE(slave, 0);
        DataClient client;
        ASSERT_TRUE(client.Connect("127.0.200.7", 41071));

        client.Send("to the device\r\n");
        EXPECT_EQ(ReadSlave(slave, 15), "to the device\r\n");
        const QByteArray back = "from the device\n";
        ASSERT_EQ(::write(slave, back.constData(), back.size()), back.size());
        EXPECT_EQ(client.Take(back.size()), back);
        ::close(slave);
    }
    // The device gone, so are its links.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(ChannelPty, ReplacesOnlyItsOwnKindOfLink) {
    QTemporaryDir dir;
    EmulatorOptions options;
    options.serialPtyDir = dir.path();
    const QString taken = QDir(dir.path()).filePath("127.0.200.8-ch3");
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    {
        DeviceEmulator device(options);
        EXPECT_FALSE(device.listen(QHostAddress("127.0.200.8")));
        EXPECT_TRUE(device.errorString().contains(taken + " exists and is not a link to a "
                                                          "pseudo-terminal; not replacing it"))
            << device.errorString().toStdString();
        EXPECT_FALSE(device.isListening());
    }
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "mine");
    // None of the other links stays behind.
    EXPECT_FALSE(QFileInfo(QDir(dir.path()).filePath("127.0.200.8-ch1")).isSymLink());

    // A link an earlier run left behind is replaced.
    ASSERT_TRUE(QFile::remove(taken));
    ASSERT_TRUE(QFile::link("/dev/pts/4095", taken));
    DeviceEmulator device(options);
    EXPECT_TRUE(device.listen(QHostAddress("127.0.200.8"))) << device.errorString().toStdString();
    EXPECT_NE(QFile::symLinkTarget(taken), "/dev/pts/4095");
}

TEST(ChannelFleet, EveryChannelOfEveryDeviceCarriesData) {
    QTemporaryDir dir;
    const QStringList addresses = {"127.0.200.31", "127.0.200.32", "127.0.200.33"};
    QTcpServer remote;
    ASSERT_TRUE(remote.listen(QHostAddress("127.0.200.30"), 41300));
    QList<QHostAddress> hosts;
    for (int d = 0; d < addresses.size(); ++d) {
        hosts.append(QHostAddress(addresses[d]));
        QFile state(QDir(dir.path()).filePath(addresses[d] + ".state"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        // Channels 1 to 7 serve on 413DC; channel 8 dials the one remote.
        for (int ch = 1; ch <= 7; ++ch)
            state.write(QStringLiteral("channel %1 mode=server local-port=%2 serial=0x28\n")
                            .arg(ch)
                            .arg(41300 + (d + 1) * 10 + ch)
                            .toUtf8());
        state.write("channel 8 mode=client remote-ip=127.0.200.30 remote-port=41300 serial=0x28\n");
    }
    DeviceFleet fleet({}, dir.path());
    ASSERT_TRUE(fleet.listen(hosts)) << fleet.errorString().toStdString();

    for (int d = 0; d < addresses.size(); ++d) {
        for (int ch = 1; ch <= 7; ++ch) {
            SCOPED_TRACE(QStringLiteral("%1 ch%2").arg(addresses[d]).arg(ch).toStdString());
            DataClient client;
            ASSERT_TRUE(client.Connect(addresses[d].toLatin1().constData(),
                                       static_cast<quint16>(41300 + (d + 1) * 10 + ch)));
            const QByteArray text = QStringLiteral("%1/%2").arg(d).arg(ch).toLatin1();
            client.Send(text);
            EXPECT_EQ(client.Take(text.size()), text);
        }
    }
    std::vector<QTcpSocket*> dialledIn;
    ASSERT_TRUE(WaitFor(
        [&] {
            while (QTcpSocket* s = remote.nextPendingConnection()) dialledIn.push_back(s);
            return dialledIn.size() == 3;
        },
        3000));
    for (QTcpSocket* s : dialledIn) {
        s->write("eight");
        ASSERT_TRUE(WaitFor([&] { return s->bytesAvailable() >= 5; }, 3000));
        EXPECT_EQ(s->readAll(), "eight");
    }
}

}  // namespace
