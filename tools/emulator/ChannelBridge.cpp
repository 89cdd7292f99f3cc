#include "emulator/ChannelBridge.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "emulator/Sockets.h"

namespace emulator {

namespace {

// Bytes held each way for one connection: about what a device's serial buffer holds while the
// line is paced, more when it is not, so that a benchmark measures the relay and not its buffer.
constexpr qsizetype kPacedBuffer = 4 * 1024;
constexpr qsizetype kUnpacedBuffer = 64 * 1024;
// The line's timer: often enough that the bytes flow evenly even at 115200 baud.
constexpr int kLineTickMs = 2;
// A client channel dials again after this long, twice as long after each failure, at most
// kMaxBackoffMs apart.
constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 5000;
// A dial that neither connects nor fails in this time is given up (a host that drops the SYN).
constexpr int kDialTimeoutMs = 5000;
// Out of descriptors, accepting waits this long.
constexpr int kAcceptRetryMs = 100;

QString HostPort(const QHostAddress& address, quint16 port) {
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

}  // namespace

// A descriptor with its read and write notifiers, both off at first.
class Endpoint : public QObject {
  public:
    Endpoint(int fd, bool ownsFd, QObject* parent)
        : QObject(parent),
          fd(fd),
          read(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
          write(new QSocketNotifier(fd, QSocketNotifier::Write, this)),
          m_ownsFd(ownsFd) {
        read->setEnabled(false);
        write->setEnabled(false);
    }
    ~Endpoint() override {
        read->setEnabled(false);
        write->setEnabled(false);
        if (m_ownsFd && fd >= 0) ::close(fd);
    }

    // The notifiers stop and the descriptor closes now; the object itself goes at the next turn
    // of the event loop, since one of its notifiers may be the one being delivered.
    void Discard() {
        read->setEnabled(false);
        write->setEnabled(false);
        read->disconnect();
        write->disconnect();
        if (m_ownsFd && fd >= 0) ::close(fd);
        fd = -1;
        deleteLater();
    }

    int fd;
    QSocketNotifier* read;  // children of this object
    QSocketNotifier* write;

  private:
    bool m_ownsFd;
};

void ByteQueue::drop(qsizetype n) {
    m_head += n;
    if (m_head == m_bytes.size()) {
        m_bytes.resize(0);  // keeps the capacity for the next bytes
        m_head = 0;
    } else if (m_head > 16 * 1024 && m_head > m_bytes.size() / 2) {
        m_bytes.remove(0, m_head);
        m_head = 0;
    }
}

void ByteQueue::clear() {
    m_bytes = QByteArray();
    m_head = 0;
}

void ByteQueue::swap(ByteQueue& other) noexcept {
    m_bytes.swap(other.m_bytes);
    std::swap(m_head, other.m_head);
}

ChannelBridge::ChannelBridge(int number, Setup setup, Log log, QObject* parent)
    : QObject(parent), m_number(number), m_setup(setup), m_log(std::move(log)) {
    m_outPacer.SetUnpaced(!setup.paced);
    m_inPacer.SetUnpaced(!setup.paced);
    m_dialTimer.setSingleShot(true);
    connect(&m_dialTimer, &QTimer::timeout, this, [this] {
        if (m_dialling) {
            DialFailed(QStringLiteral("timed out"));
        } else {
            Dial();
        }
    });
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    // Unpaced, the timer only gives the rest of a full read its turn.
    m_lineTimer.setInterval(setup.paced ? kLineTickMs : 0);
    connect(&m_lineTimer, &QTimer::timeout, this, &ChannelBridge::Pump);
}

ChannelBridge::~ChannelBridge() {
    CloseAll();
}

bool ChannelBridge::OpenPty(const QString& linkPath, QString* error) {
    auto pty = std::make_unique<SerialPty>();
    if (!pty->Open(linkPath, error)) return false;
    m_pty = std::move(pty);
    m_ptyNotifiers = std::make_unique<Endpoint>(m_pty->MasterFd(), false, nullptr);
    connect(m_ptyNotifiers->read, &QSocketNotifier::activated, this, [this] {
        m_ptyReadable = true;
        m_ptyNotifiers->read->setEnabled(false);
        Pump();
    });
    connect(m_ptyNotifiers->write, &QSocketNotifier::activated, this, [this] {
        m_ptyFull = false;
        m_ptyNotifiers->write->setEnabled(false);
        Pump();
    });
    return true;
}

qsizetype ChannelBridge::Bound() const {
    return m_setup.paced ? kPacedBuffer : kUnpacedBuffer;
}

void ChannelBridge::Say(const QString& text) const {
    if (m_log) m_log(QStringLiteral("ch%1 %2").arg(m_number).arg(text));
}

void ChannelBridge::SaySerial() const {
    QString text = QStringLiteral("serial ") + LineSettingsText(m_channel.serial);
    if (PeerSerial() != m_channel.serial)
        text += QStringLiteral(", line peer %1: garbled").arg(LineSettingsText(PeerSerial()));
    Say(text);
}

ChannelBridge::Activity ChannelBridge::activity() const {
    if (m_conn) return Activity::Connected;
    if (m_dialling || m_dialTimer.isActive()) return Activity::Dialling;
    if (m_listener) return Activity::Listening;
    return Activity::Idle;
}

void ChannelBridge::Follow(const QHostAddress& address, const EmulatorChannel& channel) {
    const bool first = !m_following;
    const EmulatorChannel old = m_channel;
    const bool moved = address != m_address;
    m_following = true;
    m_address = address;
    m_channel = channel;
    const bool serialChanged = first || old.serial != channel.serial;
    if (serialChanged) {
        m_outPacer.SetRate(LineBytesPerSecond(channel.serial));
        m_inPacer.SetRate(LineBytesPerSecond(channel.serial));
    }
    bool restart = first || moved || IsServer() != (old.workMode == 0);
    if (!restart) {
        restart = IsServer()
                      ? old.localPort != channel.localPort
                      : old.remoteIp != channel.remoteIp || old.remotePort != channel.remotePort;
    }
    if (first && m_pty)
        Say(QStringLiteral("serial side %1 -> %2").arg(m_pty->LinkPath(), m_pty->SlavePath()));
    if (restart) Restart();
    // At the start only a line that garbles is worth a line of its own.
    if (serialChanged && (!first || PeerSerial() != channel.serial)) SaySerial();
    if (serialChanged) Pump();
}

void ChannelBridge::Stop() {
    CloseAll();
    m_following = false;
}

void ChannelBridge::Restart() {
    CloseAll();
    if (IsServer()) {
        StartListening();
        return;
    }
    const QHostAddress remote(m_channel.remoteIp);
    if (m_channel.remotePort == 0) {
        Say(QStringLiteral("idle: remote port 0"));
        return;
    }
    if (!remote.isLoopback() && !m_setup.allowRemote) {
        Say(QStringLiteral("idle: remote %1 is not a loopback address (--allow-remote dials it)")
                .arg(remote.toString()));
        return;
    }
    m_backoffMs = kFirstBackoffMs;
    Dial();
}

void ChannelBridge::CloseAll() {
    m_dialTimer.stop();
    if (m_conn) {
        m_conn->Discard();
        m_conn = nullptr;
    }
    if (m_dialling) {
        m_dialling->Discard();
        m_dialling = nullptr;
    }
    if (m_listener) {
        m_listener->Discard();
        m_listener = nullptr;
    }
    m_toLine.clear();
    m_toNet.clear();
    Arm();
}

void ChannelBridge::StartListening() {
    const quint16 port = m_channel.localPort;
    if (port == 0) {
        Say(QStringLiteral("idle: local port 0"));
        return;
    }
    const auto fail = [&](int error, int fd) {
        if (fd >= 0) ::close(fd);
        Say(QStringLiteral("cannot listen on %1: %2; idle until the channel's configuration "
                           "changes")
                .arg(HostPort(m_address, port), ErrnoText(error)));
    };
    int error = 0;
    const int fd = OpenListener(m_address, port, 8, error);
    if (fd < 0) return fail(error, -1);
    m_listener = new Endpoint(fd, true, this);
    connect(m_listener->read, &QSocketNotifier::activated, this, &ChannelBridge::OnAcceptable);
    m_listener->read->setEnabled(true);
    Say(QStringLiteral("listening on %1").arg(HostPort(m_address, port)));
}

void ChannelBridge::OnAcceptable() {
    if (!m_listener) return;
    const int fd = ::accept4(m_listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Retrying at once would only spin while the connection waits in the queue.
            m_listener->read->setEnabled(false);
            QTimer::singleShot(kAcceptRetryMs, m_listener,
                               [l = m_listener] { l->read->setEnabled(true); });
        }
        return;
    }
    const QString peer = PeerName(fd);
    // A new client takes the channel over: the old connection may be one whose peer has gone
    // without a word, and the client that connects now is the one that wants the line.
    if (m_conn) {
        Say(QStringLiteral("client %1 replaced by %2").arg(m_peer, peer));
        m_conn->Discard();
        m_conn = nullptr;
    }
    Attach(new Endpoint(fd, true, this), peer);
    Say(QStringLiteral("client %1 connected").arg(peer));
}

void ChannelBridge::Dial() {
    const QHostAddress remote(m_channel.remoteIp);
    const QString name = HostPort(remote, m_channel.remotePort);
    Say(QStringLiteral("dialling %1").arg(name));
    sockaddr_storage sa = {};
    socklen_t len = 0;
    SocketAddress(remote, m_channel.remotePort, sa, len);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return DialFailed(ErrnoText(errno));
    // A device dials from its own address, by which the peer knows it. A loopback address
    // cannot reach beyond loopback, so a remote outside it is dialled from wherever routing says.
    sockaddr_storage own = {};
    socklen_t ownLen = 0;
    if ((!m_address.isLoopback() || remote.isLoopback()) &&
        SocketAddress(m_address, 0, own, ownLen) && own.ss_family == AF_INET &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&own), ownLen) != 0) {
        const int error = errno;
        ::close(fd);
        return DialFailed(ErrnoText(error));
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
        m_backoffMs = kFirstBackoffMs;
        Attach(new Endpoint(fd, true, this), name);
        Say(QStringLiteral("connected to %1").arg(name));
        return;
    }
    if (errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        return DialFailed(ErrnoText(error));
    }
    m_dialling = new Endpoint(fd, true, this);
    connect(m_dialling->write, &QSocketNotifier::activated, this, &ChannelBridge::OnDialDone);
    m_dialling->write->setEnabled(true);
    m_dialTimer.start(kDialTimeoutMs);
}

void ChannelBridge::OnDialDone() {
    Endpoint* endpoint = std::exchange(m_dialling, nullptr);
    if (!endpoint) return;
    m_dialTimer.stop();
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(endpoint->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
        endpoint->Discard();
        return DialFailed(ErrnoText(error));
    }
    endpoint->write->setEnabled(false);
    endpoint->write->disconnect();
    const QString name = HostPort(QHostAddress(m_channel.remoteIp), m_channel.remotePort);
    m_backoffMs = kFirstBackoffMs;
    Attach(endpoint, name);
    Say(QStringLiteral("connected to %1").arg(name));
}

void ChannelBridge::DialFailed(const QString& why) {
    if (m_dialling) {
        m_dialling->Discard();
        m_dialling = nullptr;
    }
    Say(QStringLiteral("cannot connect to %1: %2; again in %3 ms")
            .arg(HostPort(QHostAddress(m_channel.remoteIp), m_channel.remotePort), why)
            .arg(m_backoffMs));
    m_dialTimer.start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
}

void ChannelBridge::Attach(Endpoint* endpoint, const QString& peer) {
    m_conn = endpoint;
    m_peer = peer;
    m_peerDone = false;
    m_outIndex = 0;
    m_inIndex = 0;
    m_toLine.clear();
    m_toNet.clear();
    m_outPacer.Rest();
    m_inPacer.Rest();
    // Echoes go out as they come, not held back for more.
    const int one = 1;
    ::setsockopt(endpoint->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connect(endpoint->read, &QSocketNotifier::activated, this, &ChannelBridge::OnReadable);
    connect(endpoint->write, &QSocketNotifier::activated, this, [this] {
        if (m_conn) m_conn->write->setEnabled(false);
        Pump();
    });
    Pump();
    Arm();
}

void ChannelBridge::Detach(const QString& how) {
    Say(IsServer() ? QStringLiteral("client %1 %2").arg(m_peer, how)
                   : QStringLiteral("connection to %1 %2").arg(m_peer, how));
    if (m_conn) {
        m_conn->Discard();
        m_conn = nullptr;
    }
    m_toLine.clear();
    m_toNet.clear();
    Arm();
    if (!IsServer()) {
        m_backoffMs = kFirstBackoffMs;
        m_dialTimer.start(m_backoffMs);
    }
}

void ChannelBridge::OnReadable() {
    if (!m_conn) return;
    const qsizetype room = Bound() - m_toLine.size();
    if (room <= 0 || m_peerDone) {
        Arm();
        return;
    }
    char buffer[kUnpacedBuffer];
    const ssize_t n = ::recv(m_conn->fd, buffer,
                             static_cast<size_t>(std::min<qsizetype>(room, sizeof buffer)), 0);
    if (n > 0) {
        m_toLine.append(buffer, n);
    } else if (n == 0) {
        m_peerDone = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return;
    } else {
        return Detach(QStringLiteral("lost: ") + ErrnoText(errno));
    }
    Pump();
}

void ChannelBridge::Pump() {
    if (!m_conn || m_pumping) return;
    m_pumping = true;
    if (m_pty) {
        MoveToPty();
        MoveFromPty();
    } else {
        MoveThroughPlug();
    }
    const int sendError = SendToNet();
    m_pumping = false;
    if (sendError != 0) return Detach(QStringLiteral("lost: ") + ErrnoText(sendError));
    // A peer that has finished sending gets everything back before the channel closes.
    if (m_peerDone && m_toLine.size() == 0 && m_toNet.size() == 0)
        return Detach(QStringLiteral("disconnected"));
    Arm();
}

void ChannelBridge::MoveThroughPlug() {
    const qsizetype room = Bound() - m_toNet.size();
    if (m_toLine.size() == 0 || room <= 0) {
        m_outPacer.Rest();
        return;
    }
    const qsizetype n = std::min({m_toLine.size(), room, m_outPacer.Allowance()});
    if (n <= 0) return;
    const uint8_t own = m_channel.serial;
    const uint8_t peer = PeerSerial();
    if (own == peer && m_toNet.size() == 0 && n == m_toLine.size()) {
        m_toNet.swap(m_toLine);  // everything moves: no copy
    } else {
        QByteArray piece(m_toLine.data(), n);
        GarbleLine(own, peer, m_outIndex, piece.data(), n);
        m_toNet.append(piece.constData(), n);
        m_toLine.drop(n);
    }
    m_outIndex += static_cast<uint64_t>(n);
    m_outPacer.Spend(n);
}

void ChannelBridge::MoveToPty() {
    if (m_ptyFull || m_toLine.size() == 0) {
        m_outPacer.Rest();
        return;
    }
    const qsizetype n = std::min(m_toLine.size(), m_outPacer.Allowance());
    if (n <= 0) return;
    const uint8_t own = m_channel.serial;
    const uint8_t peer = PeerSerial();
    QByteArray garbled;
    const char* bytes = m_toLine.data();
    if (own != peer) {
        garbled = QByteArray(bytes, n);
        GarbleLine(own, peer, m_outIndex, garbled.data(), n);
        bytes = garbled.constData();
    }
    const ssize_t written = ::write(m_pty->MasterFd(), bytes, static_cast<size_t>(n));
    if (written > 0) {
        m_toLine.drop(written);
        m_outIndex += static_cast<uint64_t>(written);
        m_outPacer.Spend(written);
    } else if (errno != EINTR) {
        // The terminal's input queue is full: nobody reads the slave.
        m_ptyFull = true;
        m_outPacer.Rest();
    }
}

void ChannelBridge::MoveFromPty() {
    const qsizetype room = Bound() - m_toNet.size();
    if (!m_ptyReadable || room <= 0) {
        m_inPacer.Rest();
        return;
    }
    char buffer[kUnpacedBuffer];
    const qsizetype n = std::min({room, m_inPacer.Allowance(), qsizetype{sizeof buffer}});
    if (n <= 0) return;
    const ssize_t got = ::read(m_pty->MasterFd(), buffer, static_cast<size_t>(n));
    if (got <= 0) {
        if (got < 0 && errno == EINTR) return;
        m_ptyReadable = false;
        m_inPacer.Rest();
        return;
    }
    GarbleLine(PeerSerial(), m_channel.serial, m_inIndex, buffer, got);
    m_toNet.append(buffer, got);
    m_inIndex += static_cast<uint64_t>(got);
    m_inPacer.Spend(got);
}

int ChannelBridge::SendToNet() {
    while (m_toNet.size() > 0) {
        const ssize_t n =
            ::send(m_conn->fd, m_toNet.data(), static_cast<size_t>(m_toNet.size()), MSG_NOSIGNAL);
        if (n > 0) {
            m_toNet.drop(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_conn->write->setEnabled(true);
            return 0;
        } else {
            return n < 0 ? errno : EPIPE;
        }
    }
    return 0;
}

void ChannelBridge::Arm() {
    if (m_ptyNotifiers) {
        m_ptyNotifiers->read->setEnabled(m_conn && !m_ptyReadable);
        m_ptyNotifiers->write->setEnabled(m_conn && m_ptyFull);
    }
    if (!m_conn) {
        m_lineTimer.stop();
        return;
    }
    // Reading stops while the line is behind, so TCP holds back a client that writes faster.
    m_conn->read->setEnabled(!m_peerDone && m_toLine.size() < Bound());
    const bool roomToNet = m_toNet.size() < Bound();
    const bool waiting = m_pty ? (m_toLine.size() > 0 && !m_ptyFull) || (m_ptyReadable && roomToNet)
                               : m_toLine.size() > 0 && roomToNet;
    const bool lineRuns = !m_setup.paced || LineBytesPerSecond(m_channel.serial) > 0;
    if (waiting && lineRuns) {
        if (!m_lineTimer.isActive()) m_lineTimer.start();
    } else {
        m_lineTimer.stop();
    }
}

DataPlane::DataPlane(const EmulatorOptions& options, ChannelBridge::Log log, QObject* parent)
    : QObject(parent), m_ptyDir(options.serialPtyDir) {
    for (int i = 0; i < EMULATOR_CHANNELS; ++i) {
        ChannelBridge::Setup setup;
        setup.paced = !options.noPacing;
        setup.allowRemote = options.allowRemote;
        if (options.serialLines.contains(i + 1))
            setup.peerSerial = options.serialLines.value(i + 1);
        m_channels[static_cast<size_t>(i)] = new ChannelBridge(i + 1, setup, log, this);
    }
}

bool DataPlane::Start(const QHostAddress& address, const EmulatorState& working, QString* error) {
    if (!m_ptyDir.isEmpty() && !m_ptysOpen) {
        if (!QDir().mkpath(m_ptyDir)) {
            if (error) *error = QStringLiteral("cannot use pty directory %1").arg(m_ptyDir);
            return false;
        }
        for (int n = 1; n <= EMULATOR_CHANNELS; ++n) {
            const QString link =
                QDir(m_ptyDir).filePath(QStringLiteral("%1-ch%2").arg(address.toString()).arg(n));
            if (!Channel(n).OpenPty(link, error)) return false;
        }
        m_ptysOpen = true;
    }
    // The channels start at the next turn of the event loop, so that what they say comes after
    // the device's own start; a command before then brings them up at once.
    m_pendingStart = true;
    QMetaObject::invokeMethod(
        this,
        [this, address, working] {
            if (m_pendingStart) Follow(address, working);
        },
        Qt::QueuedConnection);
    return true;
}

void DataPlane::Follow(const QHostAddress& address, const EmulatorState& working) {
    m_pendingStart = false;
    for (int n = 1; n <= EMULATOR_CHANNELS; ++n)
        Channel(n).Follow(address, working.channels[static_cast<size_t>(n - 1)]);
}

void DataPlane::Stop() {
    m_pendingStart = false;
    for (ChannelBridge* channel : m_channels) channel->Stop();
}

}  // namespace emulator
