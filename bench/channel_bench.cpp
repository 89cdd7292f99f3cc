// A channel's data through the emulated device, unpaced (--no-pacing), beside a plain loopback
// echo in the same run: throughput (a writer and a reader at once, 64 KiB writes) and the
// one-byte round trip. The device runs on a thread of its own with its event loop; the plain echo
// is a blocking thread that sends back what it reads. The kinds take turns.
//
//   quillet_bench_channel [--address A] [MiB per throughput run, default 256]
//
// The device listens on A (127.0.201.1 unless given), channel 1 on port 42001; the echo on the
// next address, same port.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "emulator/DeviceEmulator.h"

namespace {

// Runs the same client code, Throughput and RoundTrip, against two loopback listeners, so that
// what differs between the figures is the listener behind the port. main puts the emulated device
// on its own thread and starts the plain echo, and measures only once both listen. Each
// measurement opens a connection of its own through Dial and closes it before it returns, which
// lets the one-connection echo go on to the next. A failed measurement counts as 0.
constexpr quint16 kPort = 42001;
constexpr size_t kBlock = 64 * 1024;
constexpr int kRoundTrips = 2000;
constexpr int kTurns = 3;

using Clock = std::chrono::steady_clock;

sockaddr_in To(const QHostAddress& address) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    // toIPv4Address gives host byte order, while the socket address needs network order.
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    return to;
}

int Dial(const QHostAddress& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = To(address);
    // Up to 200 tries 10 ms apart, so about two seconds of refused connects before the caller gets
    // -1.
    for (int i = 0; i < 200; ++i) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            // Without this, Nagle's algorithm could hold a small write back until earlier data is
            // acknowledged, and that wait would show up in the timings.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

// A blocking echo: one connection at a time, every byte sent back.
class PlainEcho {
  public:
    explicit PlainEcho(const QHostAddress& address) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a new run bind while connections of an earlier one still linger in TIME_WAIT.
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in at = To(address);
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
               ::listen(m_fd, 4) == 0;
        // Started last, when the members that Serve reads are set, and only with a listening
        // socket; otherwise the thread stays unjoinable and the destructor skips the join.
        if (m_ok) m_thread = std::thread([this] { Serve(); });
    }
    ~PlainEcho() {
        ::shutdown(m_fd, SHUT_RDWR);
        // The shutdown above wakes the blocked accept with an error, which ends Serve. The
        // descriptor is closed only after the join, so the thread never uses a number that has
        // been given out again.
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }

  private:
    void Serve() {
        std::vector<char> buffer(kBlock);
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (;;) {
                const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                // send may take fewer bytes than asked, so the rest goes out from where it
                // stopped.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::send(c, buffer.data() + sent, n - sent, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    sent += w;
                }
            }
            ::close(c);
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    std::thread m_thread;
};

// Bytes per second through the echo at `address`: everything written by one thread is read back
// by another.
double Throughput(const QHostAddress& address, size_t bytes) {
    const int fd = Dial(address);
    if (fd < 0) return 0;
    const auto start = Clock::now();
    // Writing and reading must overlap: if everything were written first, the socket buffers would
    // fill, the echo would block in send and stop reading, and both sides would wait for ever.
    std::thread writer([fd, bytes] {
        const std::vector<char> block(kBlock, 'q');
        for (size_t sent = 0; sent < bytes;) {
            const ssize_t w =
                ::send(fd, block.data(), std::min(kBlock, bytes - sent), MSG_NOSIGNAL);
            if (w <= 0) return;
            sent += static_cast<size_t>(w);
        }
    });
    std::vector<char> buffer(kBlock);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Taken at the last byte read, before the join; connecting is left out too, as the clock
    // starts after Dial.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(fd);
    return got == bytes ? static_cast<double>(bytes) / seconds : 0;
}

// Median one-byte round trip in microseconds.
double RoundTrip(const QHostAddress& address) {
    const int fd = Dial(address);
    if (fd < 0) return 0;
    std::vector<double> us;
    us.reserve(kRoundTrips);
    char byte = 'r';
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto start = Clock::now();
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &byte, 1, 0) != 1) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    // With all 2000 samples this is us[1000], the upper of the two middle ones; after an early
    // break it is the median of the trips completed.
    return us[us.size() / 2];
}

// Takes a copy, so the caller's order stays. The list must not be empty; three turns give v[1].
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QHostAddress deviceAddress(QStringLiteral("127.0.201.1"));
    // Recognised only as the first argument; the size is then whatever follows its value.
    if (args.size() >= 2 && args[0] == QLatin1String("--address")) {
        deviceAddress = QHostAddress(args[1]);
        args = args.mid(2);
    }
    const size_t mib = args.isEmpty() ? 256 : args[0].toULong();
    const size_t bytes = mib * 1024 * 1024;
    const QHostAddress echoAddress(deviceAddress.toIPv4Address() + 1);

    QThread deviceThread;
    deviceThread.start();
    QObject anchor;
    // Calls invoked on the anchor run on the device's thread, so the device is created, used and
    // deleted there.
    anchor.moveToThread(&deviceThread);
    DeviceEmulator* device = nullptr;
    std::atomic<bool> listening = false;
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            EmulatorOptions options;
            options.noPacing = true;
            device = new DeviceEmulator(options);
            device->working().channels[0].localPort = kPort;
            listening = device->listen(deviceAddress);
        },
        Qt::BlockingQueuedConnection);
    // The blocking call above has returned by now, so device and listening are set.
    PlainEcho echo(echoAddress);
    if (!listening || !echo.ok()) {
        std::fprintf(stderr, "cannot listen on %s or %s\n", qPrintable(deviceAddress.toString()),
                     qPrintable(echoAddress.toString()));
        return 1;
    }

    std::vector<double> plainRate, relayRate, plainTrip, relayTrip;
    // Taking turns spreads a slow spell of the machine over both kinds.
    for (int turn = 0; turn < kTurns; ++turn) {
        plainRate.push_back(Throughput(echoAddress, bytes));
        relayRate.push_back(Throughput(deviceAddress, bytes));
        plainTrip.push_back(RoundTrip(echoAddress));
        relayTrip.push_back(RoundTrip(deviceAddress));
    }
    const double plain = Median(plainRate);
    const double relay = Median(relayRate);
    std::printf("throughput, %zu MiB each way, median of %d runs:\n", mib, kTurns);
    std::printf("  plain echo      %8.1f MiB/s\n", plain / (1024 * 1024));
    std::printf("  emulator relay  %8.1f MiB/s  (%.2fx the plain echo)\n", relay / (1024 * 1024),
                relay / plain);
    std::printf("one-byte round trip, median of %d, median of %d runs:\n", kRoundTrips, kTurns);
    std::printf("  plain echo      %8.1f us\n", Median(plainTrip));
    std::printf("  emulator relay  %8.1f us\n", Median(relayTrip));

    // Must come before quit: a blocking call needs the thread's event loop still running to
    // return.
    QMetaObject::invokeMethod(
        &anchor, [&] { delete device; }, Qt::BlockingQueuedConnection);
    deviceThread.quit();
    deviceThread.wait();
    return 0;
}
