// The quillet-device program under pressure: peers that half-close, a process out of file
// descriptors, clients that write without reading.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "device_process.h"
#include "emulator_test_support.h"
#include "support/wait.h"

using emulator_test::FactoryBlock;
using emulator_test::HexText;
using emulator_test::StartDevice;
using emulator_test::StopDevice;

namespace {

struct Exchange {
    QByteArray received;
    bool closedByDevice = false;
};

// Sends `bytes`, shuts down the sending side as `nc -N` does, and reads until the device closes
// the connection or the time runs out. Blocking, so the device must be another process.
Exchange SendAndHalfClose(const char* address, const QByteArray& bytes, int timeoutMs) {
    Exchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(65530);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
            bytes.size() &&
        ::shutdown(fd, SHUT_WR) == 0) {
        const QDeadlineTimer deadline(timeoutMs);
        pollfd p = {fd, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) == 1) {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                result.closedByDevice = n == 0;
                break;
            }
            result.received.append(buf, n);
        }
    }
    ::close(fd);
    return result;
}

// User plus system CPU time of a process, in seconds.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// 127.0.23.x onwards: one address per test case.

TEST(DevicePressure, StateThatIsNotARegularFileIsRefusedAtOnce) {
    QTemporaryDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("fleet"));
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath("fleet/127.0.23.31.state")).constData(), 0600), 0);
    const QStringList cases[] = {
        {"--listen", "127.0.23.30", "--state", dir.filePath("fifo")},
        {"--listen", "127.0.23.30", "--state", dir.filePath("zero")},
        {"--listen", "127.0.23.30-127.0.23.31", "--state-dir", dir.filePath("fleet")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess device;
        device.start(QStringLiteral(QUILLET_DEVICE_PROGRAM), args);
        ASSERT_TRUE(device.waitForFinished(5000));
        EXPECT_EQ(device.exitCode(), 1);
        const QString err = QString::fromUtf8(device.readAllStandardError());
        EXPECT_TRUE(err.contains("not a regular file")) << err.toStdString();
    }
}

TEST(DevicePressure, HalfClosingClientGetsEveryReplyBeforeTheClose) {
    QByteArray queries;
    for (int i = 0; i < 300; ++i) queries += QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
    QByteArray changes;
    for (int i = 0; i < 20; ++i) changes += QByteArray::fromHex("FA FB 02 03 01 27 11 00 00 FC FD");
    const struct {
        QStringList options;
        const char* address;
        QByteArray send;
        qsizetype replyBytes;
    } cases[] = {
        {{}, "127.0.23.1", queries, 300 * 100},
        {{"--delay", "200"}, "127.0.23.2", queries, 300 * 100},
        {{"--chunk", "3"}, "127.0.23.3", changes, 20 * 11},
        {{"--chunk", "7", "--delay", "50", "--garbage"}, "127.0.23.4", changes, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        QProcess device;
        ASSERT_TRUE(StartDevice(device, QStringList{"--listen", c.address} + c.options));
        const Exchange e = SendAndHalfClose(c.address, c.send, 10000);
        EXPECT_TRUE(e.closedByDevice);
        if (c.replyBytes >= 0) {
            EXPECT_EQ(e.received.size(), c.replyBytes);
        }
        // Garbage or not, every reply frame arrives whole.
        const QByteArray reply = c.send == queries
                                     ? FactoryBlock()
                                     : QByteArray::fromHex("FA FB 22 03 01 27 11 00 00 FC FD");
        EXPECT_EQ(e.received.count(reply), c.send.count(QByteArray::fromHex("FA FB")));
        EXPECT_EQ(StopDevice(device), 0);
    }
}

TEST(DevicePressure, OutOfDescriptorsNeitherSpinsNorStopsAccepting) {
    QProcess device;
    device.setChildProcessModifier([] {
        const rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_TRUE(StartDevice(device, {"--listen", "127.0.23.10"}));
    {
        // One whole session first: the undefined-behaviour sanitizer needs a free descriptor
        // the first time it checks a type, and there is none once the crowd is in.
        emulator_test::TestClient first;
        ASSERT_TRUE(first.Connect("127.0.23.10"));
        first.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        ASSERT_EQ(first.Take(100).size(), 100);
        first.Socket().disconnectFromHost();
        quillet::test::Settle(100);
    }

    // More clients than the device has descriptors for.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 80; ++i) {
        auto& c = crowd.emplace_back(std::make_unique<QTcpSocket>());
        QObject::connect(c.get(), &QTcpSocket::connected, c.get(), [s = c.get()] {
            s->write(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
        });
        c->connectToHost(QHostAddress("127.0.23.10"), 65530);
    }
    const auto answered = [&] {
        return std::count_if(crowd.begin(), crowd.end(),
                             [](const auto& c) { return c->bytesAvailable() >= 100; });
    };
    // As many as its descriptors allow are answered, and no more.
    EXPECT_TRUE(quillet::test::WaitFor([&] { return answered() > 40; }, 5000)) << answered();
    quillet::test::Settle(300);
    EXPECT_LT(answered(), 64);

    // Over a crowded second the device waits rather than retrying at full speed.
    const double before = CpuSeconds(device.processId());
    quillet::test::Settle(1000);
    const double used = CpuSeconds(device.processId()) - before;
    EXPECT_LT(used, 0.3) << "CPU seconds in one second";

    // As answered clients leave, the waiting ones are taken in and answered.
    for (auto& c : crowd) {
        if (c->bytesAvailable() >= 100) c->disconnectFromHost();
    }
    EXPECT_TRUE(quillet::test::WaitFor(
        [&] {
            return std::all_of(crowd.begin(), crowd.end(), [](const auto& c) {
                return c->state() != QAbstractSocket::ConnectedState || c->bytesAvailable() >= 100;
            });
        },
        5000));
    crowd.clear();

    // Once the crowd has gone, a new client is served.
    emulator_test::TestClient late;
    ASSERT_TRUE(late.Connect("127.0.23.10"));
    late.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    EXPECT_EQ(HexText(late.Take(100)), HexText(FactoryBlock()));
    EXPECT_EQ(StopDevice(device), 0);
}

TEST(DevicePressure, WellBehavedClientIsAnsweredBesideFiftyThatNeverRead) {
    QProcess device;
    ASSERT_TRUE(StartDevice(device, {"--listen", "127.0.23.20"}));
    QByteArray burst;
    for (int i = 0; i < 8000; ++i) burst += QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD");
    std::vector<std::unique_ptr<QTcpSocket>> writers;
    for (int i = 0; i < 50; ++i) {
        auto& w = writers.emplace_back(std::make_unique<QTcpSocket>());
        w->setReadBufferSize(1);  // takes nothing, so the device's replies back up
        const auto topUp = [s = w.get(), &burst] {
            if (s->bytesToWrite() < burst.size()) s->write(burst);
        };
        QObject::connect(w.get(), &QTcpSocket::connected, w.get(), topUp);
        QObject::connect(w.get(), &QTcpSocket::bytesWritten, w.get(), topUp);
        w->connectToHost(QHostAddress("127.0.23.20"), 65530);
    }
    quillet::test::Settle(200);  // the writers are in full flow

    QElapsedTimer clock;
    clock.start();
    emulator_test::TestClient client;
    ASSERT_TRUE(client.Connect("127.0.23.20"));
    client.Send(QByteArray::fromHex("FA FB 12 01 5C 00 00 FC FD"));
    EXPECT_EQ(HexText(client.Take(100, 10000)), HexText(FactoryBlock()));
    // Goal: within 100 ms; the bound here leaves room for slow builds.
    EXPECT_LT(clock.elapsed(), 1000);
    writers.clear();
    EXPECT_EQ(StopDevice(device), 0);
}

}  // namespace
