// The time from a press of a channel's local-port button to the presented reply, against the
// emulated device on loopback, beside two yardsticks measured in the same run:
//
// - a plain blocking TCP echo of the same 11 bytes: a server thread and a client that only send
//   and receive (no Qt, no event loop), the floor of any round trip on this machine;
// - a naive Qt program in the same process doing what the page does in the plainest way: a
//   QPushButton whose click writes the command to a QTcpSocket, and a QTextEdit that shows the
//   decoded reply with setPlainText.
//
// A press is a mouse press and release synthesised through the window system's input path
// (QTest::mouseClick on the button's window, at the button), as a real click arrives; the
// pointer is brought over the button before the quiet spell that precedes it. A round
// ends when the window's backing store has been flushed to the platform with the reply in the
// view: the view's paint that shows it queues a zero timer, which runs once the update that
// painted it, and flushed the window, has returned. The benchmark checks that: it notes when each
// measured window's update request returns and counts the rounds whose end followed such a return
// after the paint.
//
// The device (127.0.5.3 unless --address says otherwise) runs on a thread of its own and serves
// both programs, each on its own connection; the echo server (the next address) on another.
// The three kinds take turns, each after a quiet spell in which the GUI thread sleeps in its
// event loop, as between an operator's presses.
//
//   quillet_bench_round_trip [--address A] [round trips of each kind, default 1000]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench_page.h"
#include "emulator/DeviceEmulator.h"
#include "platform/Metrics.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"

namespace {

constexpr quint16 kPort = 65530;
constexpr int kFrameBytes = 11;  // a local-port command and its reply are both 11 bytes
constexpr int kReplyLocalPort = 34;

struct Figures {
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double best = 0;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
    };
    return {at(0.5), at(0.9), at(0.99), us.front()};
}

// Between rounds the loop finishes what a round left (the repaint, the device's bookkeeping) and
// then sleeps, for longer than one frame of the log view, as between an operator's presses.
constexpr int kQuietMs = LOG_FRAME_MS + 2;

void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

[[noreturn]] void Fail(const char* what, int round) {
    std::fprintf(stderr, "%s (round %d)\n", what, round);
    std::exit(1);
}

// Notes when the update request of each window measured has returned, that is when the window
// has been painted and its backing store flushed to the platform.
class FlushWatch : public QApplication {
  public:
    using QApplication::QApplication;
    void Watch(QWidget* window, QElapsedTimer* clock) { m_watched.push_back({window, clock, -1}); }
    // The clock's time at the last return of `window`'s update request; -1 before one.
    qint64 LastFlushNs(QWidget* window) const {
        for (const Watched& w : m_watched)
            if (w.window == window) return w.flushedNs;
        return -1;
    }
    bool notify(QObject* receiver, QEvent* event) override {
        const bool update = event->type() == QEvent::UpdateRequest;
        const bool result = QApplication::notify(receiver, event);
        if (update)
            for (Watched& w : m_watched)
                if (w.window == receiver) w.flushedNs = w.clock->nsecsElapsed();
        return result;
    }

  private:
    struct Watched {
        QWidget* window;
        QElapsedTimer* clock;
        qint64 flushedNs;
    };
    std::vector<Watched> m_watched;
};

// The echo server: a thread that accepts one connection and sends back what it receives.
class PlainEchoServer {
  public:
    explicit PlainEchoServer(const QString& address) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = SocketAddress(address);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listener, 1) != 0)
            return;
        m_ok = true;
        m_thread = std::thread([this, on] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            if (peer < 0) return;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char buffer[256];
            for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
                if (::send(peer, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            ::close(peer);
        });
    }
    ~PlainEchoServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listener);
    }
    bool Ok() const { return m_ok; }

    static sockaddr_in SocketAddress(const QString& address) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        at.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        return at;
    }

  private:
    int m_listener = -1;
    bool m_ok = false;
    std::thread m_thread;
};

// Its client: blocking calls on the calling thread.
class PlainEchoClient {
  public:
    explicit PlainEchoClient(const QString& address) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in at = PlainEchoServer::SocketAddress(address);
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_ok = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~PlainEchoClient() { ::close(m_socket); }
    bool Ok() const { return m_ok; }
    // One round trip of the frame; false when the echo does not come back whole.
    bool RoundTrip() {
        static const char frame[kFrameBytes] = {'\x5A'};
        if (::send(m_socket, frame, sizeof frame, MSG_NOSIGNAL) != kFrameBytes) return false;
        char back[kFrameBytes];
        for (int got = 0; got < kFrameBytes;) {
            const ssize_t n = ::recv(m_socket, back + got, sizeof back - got, 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }

  private:
    int m_socket = -1;
    bool m_ok = false;
};

// The emulated device, on a thread of its own.
class DeviceSide {
  public:
    explicit DeviceSide(const QString& address) {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, address] {
                m_device = new DeviceEmulator;
                m_ok = m_device->listen(QHostAddress(address));
            },
            Qt::BlockingQueuedConnection);
    }
    ~DeviceSide() {
        QMetaObject::invokeMethod(
            &m_anchor, [this] { delete m_device; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool Ok() const { return m_ok; }

  private:
    QThread m_thread;
    QObject m_anchor;
    DeviceEmulator* m_device = nullptr;
    bool m_ok = false;
};

// A plain program doing the page's work for one button: a button that sends the local-port
// command of a channel, a socket, and a text view that shows the decoded reply under a
// time-stamped header.
class NaiveWindow : public QWidget {
  public:
    NaiveWindow(const QString& address, const QFont& font, QSize viewSize) {
        setWindowFlags(Qt::FramelessWindowHint);
        m_button = new QPushButton(QStringLiteral("修改"), this);
        m_button->setGeometry(0, 0, 60, 30);
        m_view = new QTextEdit(this);
        m_view->setReadOnly(true);
        m_view->setFont(font);
        m_view->setGeometry(0, 40, viewSize.width(), viewSize.height());
        resize(viewSize.width(), viewSize.height() + 40);
        connect(m_button, &QPushButton::clicked, this, [this] {
            // The local-port command of the channel, port 10000 + channel.
            const int port = 10000 + m_channel;
            const char frame[kFrameBytes] = {'\xFA',
                                             '\xFB',
                                             2,
                                             3,
                                             static_cast<char>(m_channel),
                                             static_cast<char>(port >> 8),
                                             static_cast<char>(port & 0xFF),
                                             0,
                                             0,
                                             '\xFC',
                                             '\xFD'};
            m_socket.write(frame, sizeof frame);
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_received += m_socket.readAll();
            while (m_received.size() >= kFrameBytes) {
                const auto* b = reinterpret_cast<const uchar*>(m_received.constData());
                if (b[2] == kReplyLocalPort) {
                    const QTime now = QTime::currentTime();
                    m_view->setPlainText(
                        QString::asprintf("▲ %02d:%02d:%02d 收到设备应答信息 ---------------->\n",
                                          now.hour(), now.minute(), now.second()) +
                        QStringLiteral("本地端口修改为%1(网络端口%2)")
                            .arg(b[5] << 8 | b[6])
                            .arg(b[4]));
                }
                m_received.remove(0, kFrameBytes);
            }
        });
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket.connectToHost(QHostAddress(address), kPort);
    }
    bool Connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void SetChannel(int channel) { m_channel = channel; }
    QPushButton* Button() const { return m_button; }
    QTextEdit* View() const { return m_view; }

  private:
    QPushButton* m_button;
    QTextEdit* m_view;
    QTcpSocket m_socket;
    QByteArray m_received;
    int m_channel = 1;
};

// Ends a round: the first paint of `view` that shows the text expected queues a zero timer, which
// notes the time and whether the window had been flushed after that paint.
class PresentProbe : public QObject {
  public:
    PresentProbe(FlushWatch& app, QTextEdit* view, QElapsedTimer& clock)
        : m_app(app), m_view(view), m_window(view->window()), m_clock(clock) {
        m_view->viewport()->installEventFilter(this);
        m_app.Watch(m_window, &m_clock);
    }
    ~PresentProbe() override { m_view->viewport()->removeEventFilter(this); }
    void Expect(const QString& text) {
        m_expected = text;
        m_painted = false;
        m_presentedNs = -1;
    }
    bool Presented() const { return m_presentedNs >= 0; }
    double PresentedUs() const { return static_cast<double>(m_presentedNs) / 1e3; }
    int FlushedRounds() const { return m_flushed; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_painted ||
            !m_view->document()->toPlainText().endsWith(m_expected))
            return false;
        m_painted = true;
        const qint64 paintNs = m_clock.nsecsElapsed();
        QTimer::singleShot(0, this, [this, paintNs] {
            m_presentedNs = m_clock.nsecsElapsed();
            if (m_app.LastFlushNs(m_window) > paintNs) ++m_flushed;
        });
        return false;
    }

  private:
    FlushWatch& m_app;
    QTextEdit* m_view;
    QWidget* m_window;
    QElapsedTimer& m_clock;
    QString m_expected;
    bool m_painted = false;
    qint64 m_presentedNs = -1;
    int m_flushed = 0;
};

QPoint Centre(QPushButton* button) {
    return button->mapTo(button->window(), button->rect().center());
}

// The pointer comes to the button before the quiet spell, as an operator's hand does before a
// press, so that neither program's round includes the other window repainting as the pointer
// leaves it, nor the check that the button is under it.
void PointAt(QPushButton* button, int round) {
    QWidget* window = button->window();
    const QPoint at = Centre(button);
    if (window->childAt(at) != button) Fail("the button is not under its own centre", round);
    QTest::mouseMove(window->windowHandle(), at);
}

// A press as the window system delivers it: press and release at the button's centre, sent to
// its window.
void Press(QPushButton* button) {
    QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(),
                      Centre(button));
}

class Rounds {
  public:
    Rounds(FlushWatch& app, CQuilletDlg& window, NaiveWindow& naive, PlainEchoClient& echo)
        : m_page(window.GetPage()),
          m_naive(naive),
          m_echo(echo),
          m_quillet(app, static_cast<QTextEdit*>(m_page.GetDlgItem(IDC_LOG_VIEW)), m_clock),
          m_plain(app, naive.View(), m_clock) {}

    void Run(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            m_clock.start();
            if (!m_echo.RoundTrip()) Fail("no echo", i);
            m_echoUs.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e3);
            // Channels 1 and 2 in turn, so that every reply changes the view.
            const int channel = 1 + i % 2;
            auto* button = static_cast<QPushButton*>(m_page.GetDlgItem(LocalPortButtonId(channel)));
            PointAt(button, i);
            Idle(kQuietMs);
            const QString expected = QStringLiteral("(网络端口%1)").arg(channel);
            m_quillet.Expect(expected);
            m_clock.start();
            Press(button);
            if (!RunUntil([&] { return m_quillet.Presented(); }, 5000))
                Fail("no reply presented by the page", i);
            m_pressUs.push_back(m_quillet.PresentedUs());
            PointAt(m_naive.Button(), i);
            Idle(kQuietMs);
            m_naive.SetChannel(channel);
            m_plain.Expect(expected);
            m_clock.start();
            Press(m_naive.Button());
            if (!RunUntil([&] { return m_plain.Presented(); }, 5000))
                Fail("no reply presented by the naive program", i);
            m_naiveUs.push_back(m_plain.PresentedUs());
            Idle(kQuietMs);
        }
    }
    void Clear() {
        m_echoUs.clear();
        m_pressUs.clear();
        m_naiveUs.clear();
    }
    std::vector<double> m_echoUs, m_pressUs, m_naiveUs;
    const PresentProbe& Quillet() const { return m_quillet; }
    const PresentProbe& Naive() const { return m_plain; }

  private:
    CPages& m_page;
    NaiveWindow& m_naive;
    PlainEchoClient& m_echo;
    QElapsedTimer m_clock;
    PresentProbe m_quillet;
    PresentProbe m_plain;
};

void Print(const char* name, const Figures& f) {
    std::printf("%-32s median %8.1f us   p90 %8.1f us   p99 %8.1f us   best %8.1f us\n", name,
                f.median, f.p90, f.p99, f.best);
}

void PrintRatio(const char* name, const Figures& a, const Figures& b) {
    std::printf("%-32s median %.2f   p99 %.2f\n", name, a.median / b.median, a.p99 / b.p99);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FlushWatch qt(argc, argv);
    QCommandLineParser options;
    const int rounds =
        std::max(10, ParseBenchOptions(options, QStringLiteral("rounds"), 1000, "127.0.5.3"));
    const std::vector<QString> addresses = LoopbackAddresses(options, 2, "127.0.5.3");

    DeviceSide device(addresses[0]);
    PlainEchoServer echoServer(addresses[1]);
    if (!device.Ok() || !echoServer.Ok()) {
        std::fprintf(stderr, "cannot listen on %s or %s\n", qPrintable(addresses[0]),
                     qPrintable(addresses[1]));
        return 1;
    }
    PlainEchoClient echo(addresses[1]);
    if (!echo.Ok()) Fail("no connection to the echo server", 0);

    CQuilletApp quillet;
    quillet.LoadSkin(QStringLiteral("PNG"));
    SetScreenSizeForTesting(1920, 1080);
    CQuilletDlg window([&quillet] { return quillet.GetSkinImage(); });
    if (!window.Create(nullptr)) return 1;
    CPages& page = window.GetPage();
    auto* log = static_cast<QTextEdit*>(page.GetDlgItem(IDC_LOG_VIEW));
    ConnectPage(page, addresses[0]);

    NaiveWindow naive(addresses[0], page.m_LogFormat.font(), log->size());
    naive.move(1920 - naive.width(), 1080 - naive.height());
    naive.show();
    if (!RunUntil([&] { return naive.Connected() && naive.windowHandle()->isExposed(); }, 5000))
        Fail("the naive program has no connection or no window", 0);

    Rounds all(qt, window, naive, echo);
    all.Run(50);  // every kind warm first
    all.Clear();
    const int flushedBefore[2] = {all.Quillet().FlushedRounds(), all.Naive().FlushedRounds()};
    all.Run(rounds);
    const Figures echoFigures = Summarise(all.m_echoUs);
    const Figures press = Summarise(all.m_pressUs);
    const Figures plain = Summarise(all.m_naiveUs);
    std::printf("%d round trips of each kind, taking turns, from %s and %s, platform %s\n", rounds,
                qPrintable(addresses[0]), qPrintable(addresses[1]),
                qPrintable(QGuiApplication::platformName()));
    Print("plain echo (11 bytes)", echoFigures);
    Print("naive program, press to shown", plain);
    Print("Quillet, press to shown", press);
    PrintRatio("Quillet / naive program", press, plain);
    PrintRatio("Quillet / plain echo", press, echoFigures);
    PrintRatio("naive program / plain echo", plain, echoFigures);
    std::printf("rounds ended after the window's flush: Quillet %d of %d, naive %d of %d\n",
                all.Quillet().FlushedRounds() - flushedBefore[0], rounds,
                all.Naive().FlushedRounds() - flushedBefore[1], rounds);
    return 0;
}
