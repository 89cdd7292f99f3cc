// The GUI thread's event loop while a device floods the main window's page at full loopback
// speed: first with valid replies of every kind, then with garbage. A writer thread plays the
// device on two loopback addresses (127.0.5.1 and the next unless --address says otherwise); a
// 1 ms timer on the GUI thread records the gaps between its ticks, from the query that starts
// the flood until the page shows the frame that ends it, and the bytes the page read in that
// time.
//
//   quillet_bench_event_loop [--address A] [--only valid|garbage] [seconds per flood, default 10]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench_page.h"
#include "platform/Metrics.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"

namespace {

// Takes ints so that callers can list values such as 0xFA without a cast; only the low eight bits
// of each are kept.
QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes) out.append(static_cast<char>(b));
    return out;
}

// Adds eight bytes around the payload: FA FB, the code and a one-byte length before it, 00 00 FC
// FD after it. The length byte limits a payload to 255 bytes; the 0x32 block below has 92 and
// makes a frame of 100.
QByteArray Reply(int code, const QByteArray& payload) {
    return Bytes({0xFA, 0xFB, code, static_cast<int>(payload.size())}) + payload +
           Bytes({0x00, 0x00, 0xFC, 0xFD});
}

// High byte first: 4321 is 0x10E1 and goes out as 10 E1.
QByteArray Port(int port) {
    return Bytes({port >> 8 & 0xFF, port & 0xFF});
}

// Every accepted reply once, channels and values changing with i.
QByteArray ReplyCycle(int i) {
    // Stays within 1 to 8: i = 7 gives 8, i = 8 gives 1 again.
    const int c = i % 8 + 1;
    QByteArray block = Bytes({10, 9, 8, 7, 255, 255, 255, 0, 10, 9, 8, 1});
    for (int n = 1; n <= 8; ++n) block += Port(5000 + n);
    for (int n = 1; n <= 8; ++n) block += Port(6000 + n);
    block += QByteArray(8, '\x24');
    for (int n = 1; n <= 8; ++n) block += Bytes({10, 9, 8, 10 + n});
    block += QByteArray(8, '\x01');
    QByteArray out;
    // The low 16 bits of i become the last two bytes of the address: i = 300 gives 10.1.1.44.
    out += Reply(0x21, Bytes({10, 1, i >> 8 & 0xFF, i & 0xFF, 255, 255, 0, 0, 10, 1, 0, 1}));
    out += Reply(0x22, Bytes({c}) + Port(1000 + i % 5000));
    out += Reply(0x23, Bytes({c}) + Port(2000 + i % 5000));
    out += Reply(0x24, Bytes({c, 0x24}));
    out += Reply(0x25, Bytes({c, 10, 2, 0, i & 0xFF}));
    out += Reply(0x77, QByteArray(12, static_cast<char>(i)));
    out += Reply(0x79, Bytes({0}));
    out += Reply(0xE2, {});
    out += Reply(0x32, block);
    out += Reply(0x42, Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    out += Reply(0x44, Bytes({0x45}));
    return out;
}

// Appends whole cycles until there is at least 1 MiB: a cycle is 225 bytes, so 4661 of them,
// 1,048,725 bytes. Ending on a frame border matters because the writer sends the pattern back to
// back and the tail straight after it.
QByteArray ValidPattern() {
    QByteArray out;
    for (int i = 0; out.size() < (1 << 20); ++i) out += ReplyCycle(i);
    return out;
}

// Random bytes with no frame in them: no 0xFA at all.
QByteArray GarbagePattern() {
    // The fixed seed makes every run flood the page with the same bytes.
    std::mt19937 rng(3);
    QByteArray out(1 << 20, '\0');
    for (char& b : out) {
        // Draws from 255 values and moves those from 0xFA up by one, which leaves 0xFA out without
        // drawing again: 249 stays 0xF9, 250 becomes 0xFB, 254 becomes 0xFF.
        uint32_t v = rng() % 255;
        if (v >= 0xFA) ++v;
        b = static_cast<char>(v);
    }
    return out;
}

// The device: accepts one connection, waits for a command, writes `pattern` over and over for
// `seconds`, then `tail`, then reads until the page closes.
class FloodWriter {
  public:
    // Binds and listens on the caller's thread, so the address already takes connections when the
    // constructor returns and Flood can connect the page at once. Only accepting and writing
    // happen on the new thread.
    FloodWriter(const QString& address, QByteArray pattern, QByteArray tail, int seconds)
        : m_pattern(std::move(pattern)), m_tail(std::move(tail)), m_seconds(seconds) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(65530);
        at.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listen, 1) != 0) {
            std::perror(qPrintable(address));
            std::exit(1);
        }
        m_thread = std::thread([this] { Run(); });
    }
    // The shutdowns wake the thread if it is blocked in accept, send or recv; without them the
    // join could wait forever. The listening descriptor is closed only after the join, when the
    // thread can no longer use its number.
    ~FloodWriter() {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_peer >= 0) ::shutdown(m_peer, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    bool Flooding() const { return m_flooding; }
    bool Done() const { return m_done; }
    // Counts what the kernel took from send, the tail included, in units of 2^20 bytes. TCP keeps
    // the order, so once the tail's text is on the page all of these bytes have been read.
    double Megabytes() const { return static_cast<double>(m_written) / (1 << 20); }

  private:
    // send blocks while the socket buffers are full, so the page's reading sets the pace, and it
    // may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection into
    // a false return instead of a SIGPIPE that would end the benchmark.
    bool Write(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_peer, bytes.constData() + at,
                                     static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += n;
            m_written += n;
        }
        return true;
    }
    void Run() {
        m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_peer < 0) return;
        char command[256];
        // Holds the flood back until the page sends something, so that Flood can start its clock
        // and ticker before it clicks the query button.
        if (::recv(m_peer, command, sizeof command, 0) <= 0) return;
        m_flooding = true;
        // The deadline is checked between whole patterns only. The flood may run over by the time
        // of one pattern, but the tail then never lands in the middle of a frame.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
        while (std::chrono::steady_clock::now() < end)
            if (!Write(m_pattern)) return;
        m_flooding = false;
        Write(m_tail);
        m_done = true;
        while (::recv(m_peer, command, sizeof command, 0) > 0) {
        }
    }

    QByteArray m_pattern;
    QByteArray m_tail;
    int m_seconds;
    int m_listen = -1;
    // Set by the writer thread after accept and read by the destructor on the GUI thread; -1 until
    // a connection is there.
    std::atomic<int> m_peer{-1};
    std::atomic<bool> m_flooding{false};
    std::atomic<bool> m_done{false};
    std::atomic<int64_t> m_written{0};
    std::thread m_thread;
};

QString LogText(CPages& page) {
    return static_cast<QTextEdit*>(page.GetDlgItem(IDC_LOG_VIEW))->toPlainText();
}

// Processor time of the calling thread: a stall the thread spent off the processor was not its
// own work.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Outcome {
    double longestStallMs = 0;
    double p99GapMs = 0;  // of the gaps between ticks
    double floodSeconds = 0;
    double megabytes = 0;
    long ticks = 0;
    double longestStallCpuMs = 0;  // of it, time the GUI thread spent on a processor
    long stallsOver16 = 0;         // gaps between ticks longer than 16 ms
    bool tailShown = false;
};

// Runs one flood from connect to disconnect on the GUI thread. RunUntil turns the event loop,
// which serves both the page's reads and the ticker, so whatever holds up the one shows as a gap
// in the other.
Outcome Flood(CPages& page, const QString& address, const QByteArray& pattern,
              const QByteArray& tail, const QString& tailText, int seconds) {
    FloodWriter writer(address, pattern, tail, seconds);
    ConnectPage(page, address);

    Outcome out;
    std::vector<double> gaps;
    // Room for a tick every millisecond up to the time-out, 70,000 for a 10 s flood, so that the
    // vector does not reallocate while gaps are measured.
    gaps.reserve(static_cast<size_t>(seconds + 60) * 1000);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    double lastCpu = ThreadCpuMs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // A gap includes the timer's own 1 ms. Qt does not make up for missed ticks: a 20 ms hold-up
    // gives one gap of about 20 ms, not twenty ticks.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = ThreadCpuMs();
        const double gapMs = static_cast<double>(now - lastTick) / 1e6;
        gaps.push_back(gapMs);
        // Both figures are replaced together, so the processor time belongs to the longest gap
        // itself and is not a maximum of its own.
        if (gapMs > out.longestStallMs) {
            out.longestStallMs = gapMs;
            out.longestStallCpuMs = cpu - lastCpu;
        }
        if (gapMs > 16) ++out.stallsOver16;
        lastCpu = cpu;
        lastTick = now;
        ++out.ticks;
    });
    clock.start();
    ticker.start(1);
    static_cast<QPushButton*>(page.GetDlgItem(IDC_QUERY_CONFIG))->click();
    // Done() is tested first, so the log's text is fetched only after the tail was sent; fetching
    // it on every turn during the flood would add to the stalls being measured.
    out.tailShown = RunUntil([&] { return writer.Done() && LogText(page).endsWith(tailText); },
                             (seconds + 60) * 1000);
    out.floodSeconds = clock.elapsed() / 1e3;
    ticker.stop();
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        // The index is rounded down: with 10,000 gaps it is 0.99 * 9999, so element 9899.
        out.p99GapMs = gaps[static_cast<size_t>(0.99 * static_cast<double>(gaps.size() - 1))];
    }
    out.megabytes = writer.Megabytes();
    static_cast<QPushButton*>(page.GetDlgItem(IDC_CONNECT))->click();
    return out;
}

// Linux gives ru_maxrss in kilobytes. It is the peak of the whole process, so the patterns and the
// writer thread count too.
long PeakRssMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void Print(const char* name, const Outcome& o) {
    std::printf(
        "%-14s gap p99 %5.2f ms, longest %6.2f ms (%5.2f ms on the processor), %ld over 16 ms   "
        "page read %6.1f MB in %5.1f s (%5.2f MB/s)   %6ld ticks   latest entry shown: %s\n",
        name, o.p99GapMs, o.longestStallMs, o.longestStallCpuMs, o.stallsOver16, o.megabytes,
        o.floodSeconds, o.megabytes / o.floodSeconds, o.ticks, o.tailShown ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("only"),
                       QStringLiteral("One flood alone: valid or garbage (to trace one of them)."),
                       QStringLiteral("kind")});
    const int seconds =
        std::max(1, ParseBenchOptions(options, QStringLiteral("seconds"), 10, "127.0.5.1"));
    const std::vector<QString> addresses = LoopbackAddresses(options, 2, "127.0.5.1");

    CQuilletApp quillet;
    quillet.LoadSkin(QStringLiteral("PNG"));
    SetScreenSizeForTesting(1920, 1080);
    CQuilletDlg window([&quillet] { return quillet.GetSkinImage(); });
    if (!window.Create(nullptr)) return 1;
    QCoreApplication::processEvents();
    CPages& page = window.GetPage();

    std::printf("flood of %d s per kind from %s and %s\n", seconds, qPrintable(addresses[0]),
                qPrintable(addresses[1]));
    const QString only = options.value(QStringLiteral("only"));
    bool shown = true;
    if (only != QLatin1String("garbage")) {
        const Outcome valid =
            Flood(page, addresses[0], ValidPattern(), Reply(0x22, Bytes({5}) + Port(4321)),
                  QStringLiteral("本地端口修改为4321(网络端口5)"), seconds);
        Print("valid replies", valid);
        shown = shown && valid.tailShown;
    }
    if (only != QLatin1String("valid")) {
        const Outcome garbage =
            Flood(page, addresses[1], GarbagePattern(), Reply(0x25, Bytes({8, 10, 20, 30, 40})),
                  QStringLiteral("IP(10.20.30.40)"), seconds);
        Print("garbage", garbage);
        shown = shown && garbage.tailShown;
    }
    std::printf("peak resident memory %ld MB\n", PeakRssMegabytes());
    return shown ? 0 : 1;
}
