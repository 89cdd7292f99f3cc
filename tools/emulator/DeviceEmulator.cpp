#include "emulator/DeviceEmulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

#include "emulator/ChannelBridge.h"
#include "emulator/CommandParser.h"
#include "emulator/FrameText.h"
#include "emulator/Replies.h"
#include "emulator/Sockets.h"

namespace emulator {

namespace {

// A frame that has begun but stops arriving for this long is given up, so that a truncated
// command cannot hold back the ones behind it.
constexpr int kStalledFrameMs = 500;
// Pause between the pieces of a chunked reply, long enough for the peer to read each one apart.
constexpr int kChunkGapMs = 5;
// Bytes read from one client per turn of the event loop (about fifty commands), so that a
// client that floods the device delays the others by no more than that much work.
constexpr size_t kReadPiece = 512;
// Replies waiting to go out for one client; beyond this the device stops reading commands until
// the peer has taken some, so a peer that writes without reading cannot grow it without end.
constexpr qint64 kMaxPendingOutput = 1024 * 1024;
// After the device has closed its sending side, how long it waits for the peer to close before
// it closes anyway. Closing while the peer still sends would reset the connection and could
// destroy replies the peer has not read yet.
constexpr int kLingerMs = 2000;
// Out of descriptors: accepting waits for a connection to close, or this long.
constexpr int kAcceptRetryMs = 100;
// Connections taken per turn of the event loop, so that a crowd arriving cannot starve the
// clients already connected.
constexpr int kAcceptsPerTurn = 32;

DeviceBehaviour BehaviourOf(const EmulatorOptions& o) {
    return {o.shortBlock, o.failChanges, o.macFail};
}

}  // namespace

// One client connection: its parser, its output queue and its share of the options.
class ClientSession : public QObject {
  public:
    ClientSession(DeviceEmulator* device, int fd)
        : QObject(device),
          m_device(device),
          m_fd(fd),
          m_peer(PeerName(fd)),
          m_rng(device->m_options.seed) {
        // Pieces of a chunked reply and coalesced replies go out as they are written.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_readable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        connect(m_readable, &QSocketNotifier::activated, this, &ClientSession::onReadable);
        connect(m_writable, &QSocketNotifier::activated, this, [this] {
            flushWire();
            pump();
        });
        m_clock.start();
        m_pump.setSingleShot(true);
        m_pump.setTimerType(Qt::PreciseTimer);
        m_stalled.setSingleShot(true);
        m_stalled.setInterval(kStalledFrameMs);
        m_linger.setSingleShot(true);
        m_linger.setInterval(kLingerMs);
        connect(&m_pump, &QTimer::timeout, this, &ClientSession::pump);
        connect(&m_stalled, &QTimer::timeout, this, [this] {
            // The rest may be waiting unread while replies back up: that frame has not stalled.
            int waiting = 0;
            if (m_readPaused || (::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0)) {
                m_stalled.start();
                return;
            }
            handle(m_parser.AbandonPartial());
            pump();
        });
        connect(&m_linger, &QTimer::timeout, this, &ClientSession::gone);
    }

    ~ClientSession() override { closeSocket(); }

    void start() {
        log(QStringLiteral("-- client %1 connected").arg(m_peer));
        if (options().chipId && !options().silent) {
            enqueueFrames({ChipIdReply(m_device->m_core.working.chipId)});
        }
        // With --no-read nothing is ever taken, so the peer's writes back up.
        if (!options().noRead) m_readable->setEnabled(true);
        pump();
    }

    void sendRaw(const QByteArray& bytes) {
        enqueue(
            bytes, [n = bytes.size()] { return QStringLiteral("-> raw %1 bytes").arg(n); }, 0);
        pump();
    }

    // Takes no more commands; closes once every reply queued has gone out.
    void closeAfterReplies() {
        if (m_gone) return;
        m_stalled.stop();
        m_closing = true;
        pump();
    }

    // The device stops: replies not yet due are dropped, what was due still goes out, the
    // pieces of a chunked reply held back included.
    void closeConnection() {
        if (m_gone) return;
        m_queue.clear();
        m_queuedBytes = 0;
        if (m_out.isEmpty()) m_pump.stop();  // else it keeps the gap before the next piece
        m_stalled.stop();
        m_closing = true;
        pump();
    }

  private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
        QString line;  // the verbose line; empty without the verbose option
    };

    const EmulatorOptions& options() const { return m_device->m_options; }

    void log(const QString& line) { m_device->log(line); }

    qsizetype WireBytes() const { return m_wire.size() - m_wireSent; }

    bool OutputFull() const {
        return m_queuedBytes + m_out.size() + WireBytes() > kMaxPendingOutput;
    }

    // One read per turn of the event loop; the notifier is level-triggered, so whatever is left
    // is read at the next turn, after every other client has had its turn.
    void onReadable() {
        if (m_gone) return;
        if (!m_closing && OutputFull()) {
            m_readable->setEnabled(false);
            m_readPaused = true;
            return;
        }
        char buffer[kReadPiece];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone();
            return;
        }
        if (n == 0) {
            peerFinishedSending();
            return;
        }
        if (m_closing) return;  // a closing device takes no more commands
        handle(m_parser.Feed(QByteArrayView(buffer, n)));
        pump();
    }

    // The peer will send nothing more but may still read: everything queued for it goes out
    // before the connection is closed.
    void peerFinishedSending() {
        m_peerDone = true;
        m_readable->setEnabled(false);
        m_stalled.stop();
        if (m_lingering) {
            gone();
            return;
        }
        while (!m_closing && !m_gone && m_parser.HasPartial()) handle(m_parser.AbandonPartial());
        m_closing = true;
        pump();
    }

    void handle(const std::vector<ParsedInput>& items) {
        for (const ParsedInput& item : items) {
            if (m_gone || m_closing) return;
            if (item.kind == ParsedInput::Skipped) {
                if (verbose()) log(QStringLiteral("<- skipped %1 bytes").arg(item.bytes.size()));
                continue;
            }
            emit m_device->frameReceived(item.bytes);
            if (m_gone) return;
            if (verbose()) log(QStringLiteral("<- ") + DescribeCommand(item.bytes));
            ++m_commands;
            if (!options().silent) {
                std::vector<QByteArray> replies = m_device->m_core.Answer(item.bytes);
                if (options().ack && !replies.empty()) replies.push_back(AckReply());
                enqueueFrames(replies);
                releaseDue();  // so that the log reads command, reply, command, reply
                if (options().moveOnIp && static_cast<uint8_t>(item.bytes[2]) == CMD_ADDRESSES)
                    m_device->moveTo(QHostAddress(m_device->m_core.working.ip), this);
                m_device->m_channels->Follow(m_device->m_address, m_device->m_core.working);
                if (m_closing) return;
            }
            if (options().closeAfter > 0 && m_commands >= options().closeAfter) m_closing = true;
        }
        if (m_parser.HasPartial() && !m_closing && !m_peerDone) {
            if (!m_stalled.isActive()) m_stalled.start();
        } else {
            m_stalled.stop();
        }
    }

    bool verbose() const { return options().verbose; }

    void enqueueFrames(const std::vector<QByteArray>& frames) {
        for (const QByteArray& frame : frames) {
            if (options().garbage) {
                QByteArray junk(static_cast<qsizetype>(1 + m_rng() % 6), '\0');
                for (char& b : junk) {
                    uint32_t v = m_rng() % 255;
                    if (v >= 0xFA) ++v;  // never a frame start
                    b = static_cast<char>(v);
                }
                enqueue(
                    junk,
                    [n = junk.size()] { return QStringLiteral("-> garbage %1 bytes").arg(n); },
                    options().delayMs);
            }
            enqueue(
                frame, [&frame] { return QStringLiteral("-> ") + DescribeReply(frame); },
                options().delayMs);
        }
    }

    // `describe` makes the verbose line, and is called only with the verbose option.
    template <typename Describe>
    void enqueue(const QByteArray& bytes, Describe describe, int delayMs) {
        // Due times never go backwards, so output keeps the order it was queued in.
        qint64 due = m_clock.elapsed() + delayMs;
        if (!m_queue.empty()) due = std::max(due, m_queue.back().dueMs);
        m_queue.push_back({due, bytes, verbose() ? describe() : QString()});
        m_queuedBytes += bytes.size();
    }

    // Moves what is due to the bytes that go out next; they are written together, later.
    qint64 releaseDue() {
        const qint64 now = m_clock.elapsed();
        while (!m_queue.empty() && m_queue.front().dueMs <= now) {
            Pending& p = m_queue.front();
            if (!p.line.isEmpty()) log(p.line);
            (options().chunk > 0 ? m_out : m_wire) += p.bytes;
            m_queuedBytes -= p.bytes.size();
            m_queue.pop_front();
        }
        return now;
    }

    // Moves what is due towards the socket (a piece at a time when chunking, everything else in
    // one write), arms the timer for whatever is left, and closes once a closing connection has
    // nothing left to send.
    void pump() {
        if (m_gone || m_pumping) return;
        m_pumping = true;
        const qint64 now = releaseDue();
        if (!m_out.isEmpty() && !m_pump.isActive()) {
            const qsizetype n = std::min<qsizetype>(options().chunk, m_out.size());
            m_wire += m_out.left(n);
            m_out.remove(0, n);
        }
        if (!m_writable->isEnabled()) flushWire();
        m_pumping = false;
        if (m_gone || m_pump.isActive()) return;
        if (!m_out.isEmpty()) {
            m_pump.start(kChunkGapMs);
        } else if (!m_queue.empty()) {
            m_pump.start(static_cast<int>(std::max<qint64>(0, m_queue.front().dueMs - now)));
        } else if (m_closing && WireBytes() == 0) {
            finish();
        }
    }

    // Hands the kernel as much of the due output as it takes; waits for the socket to become
    // writable for the rest.
    void flushWire() {
        while (WireBytes() > 0 && !m_gone) {
            const ssize_t n = ::send(m_fd, m_wire.constData() + m_wireSent,
                                     static_cast<size_t>(WireBytes()), MSG_NOSIGNAL);
            if (n >= 0) {
                m_wireSent += n;
                if (m_wireSent == m_wire.size()) {
                    m_wire.clear();
                    m_wireSent = 0;
                } else if (m_wireSent > 64 * 1024 && m_wireSent > m_wire.size() / 2) {
                    // Dropping the sent front now and then keeps the cost per byte constant.
                    m_wire.remove(0, m_wireSent);
                    m_wireSent = 0;
                }
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writable->setEnabled(true);
                return;
            }
            gone();  // the peer reset the connection
            return;
        }
        if (m_gone) return;
        m_writable->setEnabled(false);
        if (m_readPaused && !OutputFull()) {
            m_readPaused = false;
            m_readable->setEnabled(true);
        }
    }

    // Everything has been sent. A peer that has finished sending is closed on at once; otherwise
    // the device closes its sending side and waits for the peer to close, taking no more
    // commands meanwhile.
    void finish() {
        if (m_peerDone) {
            gone();
            return;
        }
        if (m_lingering) return;
        m_lingering = true;
        ::shutdown(m_fd, SHUT_WR);
        m_readable->setEnabled(true);
        m_linger.start();
    }

    void closeSocket() {
        if (m_fd < 0) return;
        delete m_readable;
        delete m_writable;
        m_readable = m_writable = nullptr;
        ::close(m_fd);
        m_fd = -1;
    }

    // The descriptor stays open until the session is deleted, so that its number cannot be
    // taken by a new connection while a notifier of this one may still be in the middle of
    // being delivered.
    void gone() {
        if (m_gone) return;
        m_gone = true;
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        m_pump.stop();
        m_stalled.stop();
        m_linger.stop();
        log(QStringLiteral("-- client %1 disconnected").arg(m_peer));
        m_device->onSessionGone(this);
    }

    DeviceEmulator* m_device;
    int m_fd;
    QString m_peer;
    QSocketNotifier* m_readable = nullptr;  // children of this object
    QSocketNotifier* m_writable = nullptr;
    CommandParser m_parser;
    std::mt19937 m_rng;
    QElapsedTimer m_clock;
    QTimer m_pump;
    QTimer m_stalled;
    QTimer m_linger;
    std::deque<Pending> m_queue;
    qint64 m_queuedBytes = 0;  // in m_queue
    QByteArray m_out;          // due bytes held back for the next chunk
    QByteArray m_wire;         // bytes written, from m_wireSent on not yet taken by the kernel
    qsizetype m_wireSent = 0;
    int m_commands = 0;
    bool m_readPaused = false;  // while too much output waits
    bool m_pumping = false;
    bool m_closing = false;    // no more commands; close once everything is sent
    bool m_peerDone = false;   // the peer has finished sending
    bool m_lingering = false;  // our sending side is shut; waiting for the peer to close
    bool m_gone = false;
};

}  // namespace emulator

using emulator::ClientSession;

DeviceEmulator::DeviceEmulator(EmulatorOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_core(EmulatorState::Factory(), emulator::BehaviourOf(m_options),
             [this](const EmulatorState& next) { return persist(next); }),
      m_channels(new emulator::DataPlane(
          m_options, [this](const QString& line) { log(line); }, this)) {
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
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(emulator::kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &DeviceEmulator::resumeAccepting);
}

DeviceEmulator::~DeviceEmulator() {
    // The channels log through this object, so they go while it is whole.
    delete m_channels;
    // Sessions go first: their sockets must not report to a half-destroyed device.
    const QList<ClientSession*> sessions = m_sessions;
    m_sessions.clear();
    qDeleteAll(sessions);
    delete m_acceptNotifier;
    if (m_listenFd >= 0) ::close(m_listenFd);
}

int DeviceEmulator::openListener(const QHostAddress& address, QString* error) const {
    const quint16 port = kDevicePort;
    if (!address.isLoopback() && !m_options.allowRemote) {
        *error = QStringLiteral("%1 is not a loopback address").arg(address.toString());
        return -1;
    }
    const auto fail = [&](int code, int fd) {
        if (fd >= 0) ::close(fd);
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(emulator::ErrnoText(code));
        return -1;
    };
    int code = 0;
    const int fd = emulator::OpenListener(address, port, SOMAXCONN, code);
    if (fd < 0) return fail(code, -1);
    return fd;
}

void DeviceEmulator::takeListener(int fd, const QHostAddress& address) {
    m_acceptRetry.stop();
    m_acceptPaused = false;
    delete m_acceptNotifier;
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = fd;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &DeviceEmulator::onAcceptable);
    m_address = address;
}

bool DeviceEmulator::listen(const QHostAddress& address) {
    if (m_listenFd >= 0) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    const int fd = openListener(address, &m_error);
    if (fd < 0) return false;
    takeListener(fd, address);
    m_error.clear();
    if (!m_channels->Start(address, m_core.working, &m_error)) {
        close();
        return false;
    }
    return true;
}

void DeviceEmulator::moveTo(const QHostAddress& address, ClientSession* answering) {
    if (m_listenFd < 0 || address == m_address) return;
    QString why;
    // The new address first: a device that cannot listen there stays where it is.
    const int fd = openListener(address, &why);
    if (fd < 0) {
        log(QStringLiteral("-- staying at %1: %2").arg(m_address.toString(), why));
        return;
    }
    log(QStringLiteral("-- moving from %1 to %2").arg(m_address.toString(), address.toString()));
    takeListener(fd, address);
    const QList<ClientSession*> sessions = m_sessions;
    for (ClientSession* s : sessions) {
        if (s == answering)
            s->closeAfterReplies();  // the answer to command 1 still goes out
        else
            s->closeConnection();
    }
    emit moved(address);
}

void DeviceEmulator::close() {
    m_channels->Stop();
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    const QList<ClientSession*> sessions = m_sessions;
    for (ClientSession* s : sessions) s->closeConnection();
}

bool DeviceEmulator::isListening() const {
    return m_listenFd >= 0;
}

void DeviceEmulator::sendRaw(const QByteArray& bytes) {
    const QList<ClientSession*> sessions = m_sessions;
    for (ClientSession* s : sessions) s->sendRaw(bytes);
}

void DeviceEmulator::onAcceptable() {
    for (int i = 0; i < emulator::kAcceptsPerTurn && m_listenFd >= 0; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            // The connection went before it was taken; the next one may be fine.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors or memory (or worse): retrying at once would only spin.
            pauseAccepting(error);
            return;
        }
        m_acceptPaused = false;
        auto* session = new ClientSession(this, fd);
        m_sessions.append(session);
        emit clientConnected();
        session->start();
    }
}

void DeviceEmulator::pauseAccepting(int error) {
    if (m_acceptNotifier) m_acceptNotifier->setEnabled(false);
    if (!m_acceptPaused)
        log(QStringLiteral("-- not accepting for now: ") + emulator::ErrnoText(error));
    m_acceptPaused = true;
    m_acceptRetry.start();
}

void DeviceEmulator::resumeAccepting() {
    if (!m_acceptPaused) return;
    m_acceptRetry.stop();
    if (m_acceptNotifier) m_acceptNotifier->setEnabled(true);
}

void DeviceEmulator::onSessionGone(ClientSession* session) {
    if (!m_sessions.removeOne(session)) return;
    session->deleteLater();
    // Its descriptor is free once the session has been deleted, which is queued before this.
    if (m_acceptPaused)
        QMetaObject::invokeMethod(this, &DeviceEmulator::resumeAccepting, Qt::QueuedConnection);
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
