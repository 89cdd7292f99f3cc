// quillet-query: asks a device for its configuration and prints what the tool's own reply
// assembler makes of the answer: every reply's text, where the page shows only the last of a
// read.
//
//   quillet-query [--allow-remote] ADDR
//
// Exit 0 once the configuration report has been printed; 1 when the connection is refused or
// closed, or no configuration arrives within 3 s; 2 for bad usage.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "link/Codecs.h"
#include "link/DeviceConfig.h"
#include "link/ReplyParser.h"

namespace {

constexpr int kTimeoutMs = 3000;
// Bytes Qt may hold from the kernel, and bytes decoded per turn of the event loop: a device
// that floods the program must not keep it from its deadline.
constexpr qint64 kReadBufferSize = 64 * 1024;
constexpr qint64 kBytesPerTurn = 16 * 1024;
const char kUsage[] =
    "Usage: quillet-query [--allow-remote] ADDR\n"
    "Queries the configuration of the device at ADDR:65530 (loopback only unless --allow-remote)\n"
    "and prints the decoded replies.\n";

// stdout is flushed once per turn of the event loop, not per line.
void Print(FILE* to, QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!text.endsWith(u'\n')) text += u'\n';
    std::fputs(text.toLocal8Bit().constData(), to);
    if (to != stdout) std::fflush(to);
}

QString TimeText() {
    const SystemTime t = GetUtc8Time();
    return QString::asprintf("%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
}

// Prints every output of the link and notices when the live record has been reported.
class PrintingOutput : public LinkOutput {
  public:
    explicit PrintingOutput(const DeviceConfig& live) : m_live(live) {}

    void ShowLogEntry(const QString& body, bool fromHistory) override {
        Print(
            stdout,
            QStringLiteral("[%1 %2]\n").arg(fromHistory ? "history" : "reply", TimeText()) + body);
        if (!fromHistory && body == ConfigReportText(m_live)) reported = true;
    }
    void SetStatusText(const QString& text) override { Print(stdout, "status: " + text); }
    void PostNotice(NoticeKind kind, int channel) override {
        Print(stdout, QStringLiteral("notice: kind %1, channel %2").arg(kind).arg(channel));
    }
    void SetMacText(const QString& text) override { Print(stdout, "mac: " + text); }

    bool reported = false;

  private:
    const DeviceConfig& m_live;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool allowRemote = false;
    QString addressText;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == QLatin1String("--allow-remote")) {
            allowRemote = true;
        } else if (arg.startsWith(u'-') || !addressText.isEmpty()) {
            Print(stderr, QStringLiteral("quillet-query: unexpected argument '%1'").arg(arg));
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            addressText = arg;
        }
    }
    QHostAddress address;
    if (addressText.isEmpty() || !address.setAddress(addressText)) {
        Print(stderr, QStringLiteral("quillet-query: an IP address is needed"));
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!address.isLoopback() && !allowRemote) {
        Print(stderr, QStringLiteral("quillet-query: refusing to connect to %1: not a loopback "
                                     "address (add --allow-remote to connect there)")
                          .arg(addressText));
        return 2;
    }

    DeviceConfig live;
    PrintingOutput out(live);
    ReplyAssembler assembler;
    QTcpSocket socket;
    bool failed = false;
    const auto fail = [&](const QString& why) {
        if (failed) return;
        failed = true;
        Print(
            stderr,
            QStringLiteral("quillet-query: %1:%2: %3").arg(addressText).arg(DEVICE_PORT).arg(why));
        app.exit(1);
    };

    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        static const char kQuery[] = {'\xFA', '\xFB', 0x12, 0x01, 0x5C, 0x00, 0x00, '\xFC', '\xFD'};
        socket.write(kQuery, sizeof kQuery);
    });
    const QDeadlineTimer deadline(kTimeoutMs, Qt::PreciseTimer);
    bool drainQueued = false;
    std::function<void()> drain = [&] {
        drainQueued = false;
        if (failed) return;
        // The deadline is checked here too: timers only run between turns.
        if (deadline.hasExpired()) {
            fail(QStringLiteral("no configuration within %1 s").arg(kTimeoutMs / 1000));
            return;
        }
        uint8_t recvArea[RECV_AREA_SIZE];
        qint64 taken = 0;
        qint64 n = 0;
        while (!out.reported && taken < kBytesPerTurn &&
               (n = socket.read(reinterpret_cast<char*>(recvArea), RECV_AREA_SIZE)) > 0) {
            ShowEachReply(assembler.Take(recvArea, static_cast<int32_t>(n)), live, out);
            taken += n;
        }
        std::fflush(stdout);
        if (out.reported) {
            app.exit(0);
        } else if (socket.bytesAvailable() > 0) {
            // The rest at the next turn, after timers and other events.
            drainQueued = true;
            QTimer::singleShot(0, &app, [&] { drain(); });
        }
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        if (!drainQueued) drain();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (out.reported) return;
        fail(error == QAbstractSocket::RemoteHostClosedError
                 ? QStringLiteral("the device closed the connection before its configuration came")
                 : socket.errorString());
    });
    QTimer::singleShot(kTimeoutMs, Qt::PreciseTimer, &app, [&] {
        fail(QStringLiteral("no configuration within %1 s").arg(kTimeoutMs / 1000));
    });

    socket.setReadBufferSize(kReadBufferSize);
    socket.connectToHost(address, DEVICE_PORT);
    const int rc = app.exec();
    std::fflush(stdout);
    socket.abort();
    return rc;
}
