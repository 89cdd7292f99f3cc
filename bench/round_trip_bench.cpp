// The time from a press of a channel's local-port button to the log showing the decoded reply,
// against the emulated device on loopback, beside a plain TCP echo round trip on loopback in the
// same run. The device (127.0.5.3) and the echo server (127.0.5.4) share a thread of their own;
// the main window and the echo client run on the GUI thread, each through its event loop.
//
//   quillet_bench_round_trip [round trips of each kind, default 2000]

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
#include <vector>

#include "bench_page.h"
#include "emulator/DeviceEmulator.h"
#include "platform/Metrics.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"

namespace {

constexpr const char* kDeviceAddress = "127.0.5.3";
constexpr const char* kEchoAddress = "127.0.5.4";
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

// Lets the loop finish what a round left (the repaint of the log, the device's bookkeeping), so
// that it does not fall into the next round's time, as it would not between an operator's
// presses.
void Idle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2) QCoreApplication::processEvents();
}

// The device's side: the emulator and an echo server, on a thread of their own.
class DeviceSide {
  public:
    DeviceSide() {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_device = new DeviceEmulator;
                m_ok = m_device->listen(QHostAddress(QString::fromLatin1(kDeviceAddress)));
                m_echo = new QTcpServer;
                m_ok =
                    m_echo->listen(QHostAddress(QString::fromLatin1(kEchoAddress)), kPort) && m_ok;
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

std::vector<double> PressToLog(CQuilletDlg& window, int rounds) {
    CPages& page = window.GetPage();
    auto* log = static_cast<QTextEdit*>(page.GetDlgItem(IDC_LOG_VIEW));
    ConnectPage(page, kDeviceAddress);

    std::vector<double> us;
    QElapsedTimer clock;
    QString expected;
    bool shown = false;
    QObject::connect(log, &QTextEdit::textChanged, log, [&] {
        if (!shown && log->toPlainText().endsWith(expected)) {
            us.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
            shown = true;
        }
    });
    for (int i = 0; i < rounds; ++i) {
        // Channels 1 and 2 in turn, so that every reply changes the log.
        const int channel = 1 + i % 2;
        expected = QStringLiteral("(网络端口%1)").arg(channel);
        shown = false;
        auto* button = static_cast<QPushButton*>(page.GetDlgItem(LocalPortButtonId(channel)));
        clock.start();
        button->click();
        if (!RunUntil([&] { return shown; }, 5000)) {
            std::fprintf(stderr, "no reply shown for press %d\n", i);
            std::exit(1);
        }
        Idle();
    }
    QObject::disconnect(log, &QTextEdit::textChanged, log, nullptr);
    static_cast<QPushButton*>(page.GetDlgItem(IDC_CONNECT))->click();
    return us;
}

std::vector<double> Echo(int rounds) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QString::fromLatin1(kEchoAddress)), kPort);
    if (!RunUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000)) {
        std::fprintf(stderr, "no connection to the echo server\n");
        std::exit(1);
    }
    const QByteArray frame(kFrameBytes, '\x5A');
    std::vector<double> us;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        qint64 received = 0;
        const auto reader = QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
            received += socket.readAll().size();
            if (received >= kFrameBytes)
                us.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
        });
        clock.start();
        socket.write(frame);
        if (!RunUntil([&] { return received >= kFrameBytes; }, 5000)) {
            std::fprintf(stderr, "no echo for round %d\n", i);
            std::exit(1);
        }
        QObject::disconnect(reader);
        Idle();
    }
    return us;
}

void Print(const char* name, const Figures& f) {
    std::printf("%-26s median %8.1f us   p90 %8.1f us   p99 %8.1f us   best %8.1f us\n", name,
                f.median, f.p90, f.p99, f.best);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    DeviceSide device;
    if (!device.Ok()) {
        std::fprintf(stderr, "cannot listen on %s or %s\n", kDeviceAddress, kEchoAddress);
        return 1;
    }
    CQuilletApp quillet;
    quillet.LoadSkin(QStringLiteral("PNG"));
    SetScreenSizeForTesting(1920, 1080);
    CQuilletDlg window;
    if (!window.Create(nullptr)) return 1;
    QCoreApplication::processEvents();

    // Each kind once first, so that both start warm.
    Echo(50);
    PressToLog(window, 50);
    const Figures echo = Summarise(Echo(rounds));
    const Figures press = Summarise(PressToLog(window, rounds));
    std::printf("%d round trips of each kind\n", rounds);
    Print("TCP echo (11 bytes)", echo);
    Print("press to log (reply 34)", press);
    std::printf("ratio of medians %.1f\n", press.median / echo.median);
    return 0;
}
