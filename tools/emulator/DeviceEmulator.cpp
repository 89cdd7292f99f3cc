#include "emulator/DeviceEmulator.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <random>

#include "emulator/CommandParser.h"
#include "emulator/FrameText.h"
#include "emulator/Replies.h"

namespace emulator {

namespace {

// A frame that has begun but stops arriving for this long is given up, so that a truncated
// command cannot hold back the ones behind it.
constexpr int kStalledFrameMs = 500;
// Pause between the pieces of a chunked reply, long enough for the peer to read each one apart.
constexpr int kChunkGapMs = 5;
// Bytes taken from the socket at a time; the parser holds at most one frame besides.
constexpr qint64 kReadPiece = 4096;
// Bytes Qt may hold from the kernel for one client before it stops reading.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// Replies waiting to go out for one client; beyond this the device stops reading commands until
// the peer has taken some, so a peer that writes without reading cannot grow it without end.
constexpr qint64 kMaxPendingOutput = 1024 * 1024;

DeviceBehaviour BehaviourOf(const EmulatorOptions& o) {
    return {o.shortBlock, o.failChanges, o.macFail};
}

QString PeerName(const QTcpSocket* s) {
    return QStringLiteral("%1:%2").arg(s->peerAddress().toString()).arg(s->peerPort());
}

}  // namespace

// One client connection: its parser, its output queue and its share of the options.
class ClientSession : public QObject {
  public:
    ClientSession(DeviceEmulator* device, QTcpSocket* socket)
        : QObject(device), m_device(device), m_socket(socket), m_rng(device->m_options.seed) {
        m_socket->setParent(this);
        m_clock.start();
        m_pump.setSingleShot(true);
        m_pump.setTimerType(Qt::PreciseTimer);
        m_stalled.setSingleShot(true);
        m_stalled.setInterval(kStalledFrameMs);
        connect(&m_pump, &QTimer::timeout, this, &ClientSession::pump);
        connect(&m_stalled, &QTimer::timeout, this, [this] {
            // The rest may be waiting unread while replies back up: that frame has not stalled.
            if (m_socket->bytesAvailable() > 0) {
                m_stalled.start();
                return;
            }
            handle(m_parser.AbandonPartial());
        });
        connect(m_socket, &QTcpSocket::disconnected, this, &ClientSession::onDisconnected);
        if (options().noRead) {
            // Qt stops taking bytes from the kernel once its buffer is full, so the peer's
            // writes back up.
            m_socket->setReadBufferSize(1);
        } else {
            m_socket->setReadBufferSize(kSocketReadBuffer);
            connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::onReadyRead);
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
                if (!OutputFull() && m_socket->bytesAvailable() > 0) onReadyRead();
            });
        }
        m_peer = PeerName(m_socket);
    }

    void start() {
        m_device->log(QStringLiteral("-- client %1 connected").arg(m_peer));
        if (options().chipId && !options().silent) {
            enqueueFrames({ChipIdReply(m_device->m_core.working.chipId)});
        }
        // Bytes may have arrived before the session was set up.
        if (!options().noRead && m_socket->bytesAvailable() > 0) onReadyRead();
    }

    void sendRaw(const QByteArray& bytes) {
        enqueue(bytes, QStringLiteral("-> raw %1 bytes").arg(bytes.size()), 0);
        pump();
    }

    void closeConnection() {
        m_pump.stop();
        m_stalled.stop();
        m_socket->disconnectFromHost();
    }

  private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
        QString line;
    };

    const EmulatorOptions& options() const { return m_device->m_options; }

    bool OutputFull() const {
        return m_queuedBytes + m_out.size() + m_socket->bytesToWrite() > kMaxPendingOutput;
    }

    void onReadyRead() {
        // Writing a reply may report bytes written at once; the commands behind must still
        // wait for the ones before them.
        if (m_reading) return;
        m_reading = true;
        while (!m_gone && !m_closing && !OutputFull() && m_socket->bytesAvailable() > 0) {
            handle(m_parser.Feed(m_socket->read(kReadPiece)));
        }
        m_reading = false;
        if (m_closing) m_socket->readAll();  // a closing device takes no more commands
    }

    void handle(const std::vector<ParsedInput>& items) {
        for (const ParsedInput& item : items) {
            if (m_gone || m_closing) return;
            if (item.kind == ParsedInput::Skipped) {
                m_device->log(QStringLiteral("<- skipped %1 bytes").arg(item.bytes.size()));
                continue;
            }
            emit m_device->frameReceived(item.bytes);
            if (m_gone) return;
            m_device->log(QStringLiteral("<- ") + DescribeCommand(item.bytes));
            ++m_commands;
            if (!options().silent) {
                std::vector<QByteArray> replies = m_device->m_core.Answer(item.bytes);
                if (options().ack && !replies.empty()) replies.push_back(AckReply());
                enqueueFrames(replies);
            }
            if (options().closeAfter > 0 && m_commands >= options().closeAfter) {
                m_closing = true;
                pump();
            }
        }
        if (m_parser.HasPartial() && !m_closing) {
            m_stalled.start();
        } else {
            m_stalled.stop();
        }
    }

    void enqueueFrames(const std::vector<QByteArray>& frames) {
        for (const QByteArray& frame : frames) {
            if (options().garbage) {
                QByteArray junk(static_cast<qsizetype>(1 + m_rng() % 6), '\0');
                for (char& b : junk) {
                    uint32_t v = m_rng() % 255;
                    if (v >= 0xFA) ++v;  // never a frame start
                    b = static_cast<char>(v);
                }
                enqueue(junk, QStringLiteral("-> garbage %1 bytes").arg(junk.size()),
                        options().delayMs);
            }
            enqueue(frame, QStringLiteral("-> ") + DescribeReply(frame), options().delayMs);
        }
        pump();
    }

    void enqueue(const QByteArray& bytes, const QString& line, int delayMs) {
        // Due times never go backwards, so output keeps the order it was queued in.
        qint64 due = m_clock.elapsed() + delayMs;
        if (!m_queue.empty()) due = std::max(due, m_queue.back().dueMs);
        m_queue.push_back({due, bytes, line});
        m_queuedBytes += bytes.size();
    }

    // Moves what is due to the socket, a piece at a time when chunking, and arms the timer for
    // whatever is left.
    void pump() {
        // A flush may report bytes written at once and so bring new replies; the outer call
        // takes care of them.
        if (m_gone || m_pumping) return;
        m_pumping = true;
        const qint64 now = m_clock.elapsed();
        while (!m_queue.empty() && m_queue.front().dueMs <= now) {
            m_device->log(m_queue.front().line);
            m_out += m_queue.front().bytes;
            m_queuedBytes -= m_queue.front().bytes.size();
            m_queue.pop_front();
        }
        if (!m_out.isEmpty() && !m_pump.isActive()) {
            const qsizetype n = options().chunk > 0
                                    ? std::min<qsizetype>(options().chunk, m_out.size())
                                    : m_out.size();
            const QByteArray piece = m_out.left(n);
            m_out.remove(0, n);
            m_socket->write(piece);
            m_socket->flush();
        }
        m_pumping = false;
        if (m_gone || m_pump.isActive()) return;
        if (!m_out.isEmpty()) {
            m_pump.start(kChunkGapMs);
        } else if (!m_queue.empty()) {
            m_pump.start(static_cast<int>(std::max<qint64>(0, m_queue.front().dueMs - now)));
        } else if (m_closing) {
            closeConnection();
        }
    }

    void onDisconnected() {
        if (m_gone) return;
        m_gone = true;
        m_pump.stop();
        m_stalled.stop();
        m_device->log(QStringLiteral("-- client %1 disconnected").arg(m_peer));
        m_device->onSessionGone(this);
    }

    DeviceEmulator* m_device;
    QTcpSocket* m_socket;
    QString m_peer;
    CommandParser m_parser;
    std::mt19937 m_rng;
    QElapsedTimer m_clock;
    QTimer m_pump;
    QTimer m_stalled;
    std::deque<Pending> m_queue;
    qint64 m_queuedBytes = 0;  // in m_queue
    QByteArray m_out;          // due bytes not yet written
    int m_commands = 0;
    bool m_reading = false;
    bool m_pumping = false;
    bool m_closing = false;
    bool m_gone = false;
};

}  // namespace emulator

using emulator::ClientSession;

DeviceEmulator::DeviceEmulator(EmulatorOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_core(EmulatorState::Factory(), emulator::BehaviourOf(m_options),
             [this](const EmulatorState& next) { return persist(next); }) {
    if (!m_options.stateFile.isEmpty()) {
        EmulatorState loaded = EmulatorState::Factory();
        QString error;
        if (emulator::LoadStateFile(m_options.stateFile, loaded, nullptr, &error)) {
            m_core.working = loaded;
            m_core.stored = loaded;
        } else {
            m_stateError = error;
        }
    }
}

DeviceEmulator::~DeviceEmulator() {
    // Sessions go first: their sockets must not report to a half-destroyed device.
    const QList<ClientSession*> sessions = m_sessions;
    m_sessions.clear();
    qDeleteAll(sessions);
}

bool DeviceEmulator::listen(const QHostAddress& address) {
    const quint16 port = kDevicePort;
    if (!address.isLoopback() && !m_options.allowRemote) {
        m_error = QStringLiteral("%1 is not a loopback address").arg(address.toString());
        return false;
    }
    if (m_server && m_server->isListening()) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &DeviceEmulator::onNewConnection);
    }
    if (!m_server->listen(address, port)) {
        m_error = QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(address.toString())
                      .arg(port)
                      .arg(m_server->errorString());
        return false;
    }
    m_address = address;
    m_error.clear();
    return true;
}

void DeviceEmulator::close() {
    if (m_server) m_server->close();
    const QList<ClientSession*> sessions = m_sessions;
    for (ClientSession* s : sessions) s->closeConnection();
}

bool DeviceEmulator::isListening() const {
    return m_server && m_server->isListening();
}

void DeviceEmulator::sendRaw(const QByteArray& bytes) {
    const QList<ClientSession*> sessions = m_sessions;
    for (ClientSession* s : sessions) s->sendRaw(bytes);
}

void DeviceEmulator::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* session = new ClientSession(this, socket);
        m_sessions.append(session);
        emit clientConnected();
        session->start();
    }
}

void DeviceEmulator::onSessionGone(ClientSession* session) {
    if (!m_sessions.removeOne(session)) return;
    session->deleteLater();
    emit clientDisconnected();
}

bool DeviceEmulator::persist(const EmulatorState& next) {
    if (m_options.stateFile.isEmpty()) return true;
    QString error;
    if (emulator::SaveStateFile(m_options.stateFile, next, &error)) return true;
    log(QStringLiteral("-- state not kept: ") + error);
    emit stateSaveFailed(error);
    return false;
}

void DeviceEmulator::log(const QString& line) {
    if (m_options.verbose) emit trafficLogged(line);
}
