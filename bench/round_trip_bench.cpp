// The time from a press of a channel's local-port button to the end of the log view's paint that
// shows the decoded reply, against the emulated device on loopback, beside a plain TCP echo round
// trip on loopback; the two kinds take turns, so that both are measured under the same load. The
// device (127.0.5.3 unless --address says otherwise) and the echo server (the next address) share
// a thread of their own; the main window and the echo client run on the GUI thread, each through
// its event loop.
//
//   quillet_bench_round_trip [--address A] [round trips of each kind, default 1000]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_page.h"
#include "emulator/DeviceEmulator.h"
#include "platform/Metrics.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"

namespace {

constexpr quint16 kPort = 65530;
constexpr int kFrameBytes = 11;  // a local-port command and its reply are both 11 bytes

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

// Between rounds the loop finishes what a round left (the repaint, the device's bookkeeping), so
// that it does not fall into the next round's time, as it would not between an operator's
// presses: for longer than one frame of the log view, after either kind, so that both start
// from the same quiet.
constexpr int kQuietMs = LOG_FRAME_MS + 2;

void Idle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents();
}

// The device's side: the emulator and an echo server, on a thread of their own.
class DeviceSide {
  public:
    DeviceSide(const QString& deviceAddress, const QString& echoAddress) {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, deviceAddress, echoAddress] {
                m_device = new DeviceEmulator;
                m_ok = m_device->listen(QHostAddress(deviceAddress));
                m_echo = new QTcpServer;
                m_ok = m_echo->listen(QHostAddress(echoAddress), kPort) && m_ok;
                QObject::connect(m_echo, &QTcpServer::newConnection, m_echo, [this] {
                    while (QTcpSocket* s = m_echo->nextPendingConnection()) {
                        s->setParent(m_echo);
                        QObject::connect(s, &QTcpSocket::readyRead, s,
                                         [s] { s->write(s->readAll()); });
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~DeviceSide() {
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                delete m_device;
                delete m_echo;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool Ok() const { return m_ok; }

  private:
    QThread m_thread;
    QObject m_anchor;
    DeviceEmulator* m_device = nullptr;
    QTcpServer* m_echo = nullptr;
    bool m_ok = false;
};

// Notes the end of the log view's first paint that shows the text expected.
class PaintProbe : public QObject {
  public:
    PaintProbe(QTextEdit* log, std::function<void()> painted)
        : m_log(log), m_painted(std::move(painted)) {
        m_log->viewport()->installEventFilter(this);
    }
    ~PaintProbe() override { m_log->viewport()->removeEventFilter(this); }
    void Expect(const QString& text) {
        m_expected = text;
        m_shown = false;
    }
    bool Shown() const { return m_shown; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_shown ||
            !m_log->document()->toPlainText().endsWith(m_expected))
            return false;
        // The view paints here, without the probe, so that the time taken is that of the
        // finished paint.
        watched->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        watched->installEventFilter(this);
        m_shown = true;
        m_painted();
        return true;
    }

  private:
    QTextEdit* m_log;
    std::function<void()> m_painted;
    QString m_expected;
    bool m_shown = false;
};

// The two kinds of round trip, one of each in turn.
class Rounds {
  public:
    Rounds(CQuilletDlg& window, const QString& deviceAddress, const QString& echoAddress)
        : m_page(window.GetPage()),
          m_probe(static_cast<QTextEdit*>(m_page.GetDlgItem(IDC_LOG_VIEW)), [this] {
              m_pressUs.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e3);
          }) {
        ConnectPage(m_page, deviceAddress);
        m_echo.connectToHost(QHostAddress(echoAddress), kPort);
        if (!RunUntil([&] { return m_echo.state() == QAbstractSocket::ConnectedState; }, 5000)) {
            std::fprintf(stderr, "no connection to the echo server\n");
            std::exit(1);
        }
        QObject::connect(&m_echo, &QTcpSocket::readyRead, [this] {
            m_echoed += m_echo.readAll().size();
            if (m_echoed == kFrameBytes)
                m_echoUs.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e3);
        });
    }

    void Run(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            Echo(i);
            Idle(kQuietMs);
            Press(i);
            Idle(kQuietMs);
        }
    }
    void Clear() {
        m_echoUs.clear();
        m_pressUs.clear();
    }
    const std::vector<double>& EchoUs() const { return m_echoUs; }
    const std::vector<double>& PressUs() const { return m_pressUs; }

  private:
    void Echo(int i) {
        static const QByteArray frame(kFrameBytes, '\x5A');
        m_echoed = 0;
        m_clock.start();
        m_echo.write(frame);
        if (!RunUntil([&] { return m_echoed >= kFrameBytes; }, 5000)) {
            std::fprintf(stderr, "no echo for round %d\n", i);
            std::exit(1);
        }
    }
    void Press(int i) {
        // Channels 1 and 2 in turn, so that every reply changes the log.
        const int channel = 1 + i % 2;
        m_probe.Expect(QStringLiteral("(网络端口%1)").arg(channel));
        auto* button = static_cast<QPushButton*>(m_page.GetDlgItem(LocalPortButtonId(channel)));
        m_clock.start();
        button->click();
        if (!RunUntil([&] { return m_probe.Shown(); }, 5000)) {
            std::fprintf(stderr, "no reply painted for press %d\n", i);
            std::exit(1);
        }
    }

    CPages& m_page;
    PaintProbe m_probe;
    QTcpSocket m_echo;
    qint64 m_echoed = 0;
    QElapsedTimer m_clock;
    std::vector<double> m_echoUs;
    std::vector<double> m_pressUs;
};

void Print(const char* name, const Figures& f) {
    std::printf("%-26s median %8.1f us   p90 %8.1f us   p99 %8.1f us   best %8.1f us\n", name,
                f.median, f.p90, f.p99, f.best);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    QCommandLineParser options;
    const int rounds =
        std::max(10, ParseBenchOptions(options, QStringLiteral("rounds"), 1000, "127.0.5.3"));
    const std::vector<QString> addresses = LoopbackAddresses(options, 2, "127.0.5.3");

    DeviceSide device(addresses[0], addresses[1]);
    if (!device.Ok()) {
        std::fprintf(stderr, "cannot listen on %s or %s\n", qPrintable(addresses[0]),
                     qPrintable(addresses[1]));
        return 1;
    }
    CQuilletApp quillet;
    quillet.LoadSkin(QStringLiteral("PNG"));
    SetScreenSizeForTesting(1920, 1080);
    CQuilletDlg window([&quillet] { return quillet.GetSkinImage(); });
    if (!window.Create(nullptr)) return 1;
    QCoreApplication::processEvents();

    Rounds both(window, addresses[0], addresses[1]);
    both.Run(50);  // both kinds warm first
    both.Clear();
    both.Run(rounds);
    const Figures echo = Summarise(both.EchoUs());
    const Figures press = Summarise(both.PressUs());
    std::printf("%d round trips of each kind, taking turns, from %s and %s\n", rounds,
                qPrintable(addresses[0]), qPrintable(addresses[1]));
    Print("TCP echo (11 bytes)", echo);
    Print("press to painted log", press);
    std::printf("ratio of medians %.1f\n", press.median / echo.median);
    return 0;
}
