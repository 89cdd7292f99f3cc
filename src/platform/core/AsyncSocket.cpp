#include "platform/core/AsyncSocket.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>

// Context of every connection to the Qt socket: deleting it drops the notifications still queued,
// so nothing reaches a socket that has been closed or destroyed.
struct CAsyncSocket::Events : QObject {
    // Offers the bytes a read left behind at the next turn of the event loop. A zero timer
    // rather than a queued call: it needs no wake-up of the loop, which a posted event does.
    QTimer reoffer;
};

namespace {

// Bytes the socket takes from the system ahead of the reader. A reader slower than its peer
// leaves the rest in the system's buffers, which holds the peer back, instead of in memory.
// Once the reader has taken half, the rest is topped up in one go, rather than one read's worth
// of system calls for every read.
constexpr qint64 kReadAheadBytes = 64 * 1024;
constexpr qint64 kTopUpBelow = kReadAheadBytes / 2;

// A connect that nothing answers is given up after 21 s, as the system sockets the tool was
// first made for do (Qt's own limit is far longer).
constexpr int kConnectTimeoutMs = 21000;
int g_connectTimeoutMs = kConnectTimeoutMs;

int ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return ECONNREFUSED;
        case QAbstractSocket::RemoteHostClosedError:
            return ECONNRESET;
        case QAbstractSocket::HostNotFoundError:
            return EHOSTUNREACH;
        case QAbstractSocket::SocketTimeoutError:
            return ETIMEDOUT;
        case QAbstractSocket::NetworkError:
            return ENETUNREACH;
        case QAbstractSocket::SocketAccessError:
            return EACCES;
        case QAbstractSocket::SocketResourceError:
            return ENOBUFS;
        default:
            return EIO;
    }
}

}  // namespace

void SetConnectTimeoutForTesting(int ms) {
    g_connectTimeoutMs = ms > 0 ? ms : kConnectTimeoutMs;
}

CAsyncSocket::CAsyncSocket() : m_events(std::make_unique<Events>()) {}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

bool CAsyncSocket::Create(unsigned socketPort, int socketType, const char* socketAddress) {
    if (m_socket || socketType != SOCK_STREAM || socketPort != 0 || socketAddress) {
        m_lastError = EINVAL;
        return false;
    }
    m_socket = new QTcpSocket;
    m_socket->setReadBufferSize(kReadAheadBytes);
    // Queued, so that a notification never runs inside one of our own calls (a loopback connect
    // can finish inside connectToHost).
    const auto queued = Qt::QueuedConnection;
    QObject::connect(
        m_socket, &QTcpSocket::connected, m_events.get(), [this] { HandleConnected(); }, queued);
    QObject::connect(
        m_socket, &QTcpSocket::errorOccurred, m_events.get(), [this] { HandleError(); }, queued);
    QObject::connect(
        m_socket, &QTcpSocket::readyRead, m_events.get(), [this] { HandleReadyRead(); }, queued);
    QObject::connect(
        m_socket, &QTcpSocket::disconnected, m_events.get(), [this] { HandleDisconnected(); },
        queued);
    m_events->reoffer.setSingleShot(true);
    m_events->reoffer.setInterval(0);
    QObject::connect(&m_events->reoffer, &QTimer::timeout, m_events.get(), [this] {
        m_readQueued = false;
        OfferRead();
    });
    return true;
}

bool CAsyncSocket::Connect(const QString& hostAddress, unsigned port) {
    QHostAddress address;
    if (!m_socket || m_socket->state() != QAbstractSocket::UnconnectedState ||
        !address.setAddress(hostAddress) || port > 0xFFFF) {
        m_lastError = EINVAL;
        return false;
    }
    m_connecting = true;
    const unsigned attempt = ++m_connectAttempt;
    // Precise: a coarse timer of this length may fire a second late.
    QTimer::singleShot(g_connectTimeoutMs, Qt::PreciseTimer, m_events.get(),
                       [this, attempt] { HandleConnectTimeout(attempt); });
    m_socket->connectToHost(address, static_cast<quint16>(port));
    return true;
}

int CAsyncSocket::SendTo(const void* buf, int len, unsigned /*port*/,
                         const QString& /*hostAddress*/, int flags) {
    return Send(buf, len, flags);
}

int CAsyncSocket::Send(const void* buf, int len, int /*flags*/) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || len < 0) {
        m_lastError = ENOTCONN;
        return -1;
    }
    const qint64 written = m_socket->write(static_cast<const char*>(buf), len);
    if (written < 0) {
        m_lastError = ErrorNumber(m_socket->error());
        return -1;
    }
    return static_cast<int>(written);
}

int CAsyncSocket::ReceiveFrom(void* buf, int len, QString& peerAddress, unsigned& peerPort,
                              int flags) {
    const int n = Receive(buf, len, flags);
    if (m_socket) {
        peerAddress = m_peerAddress;
        peerPort = m_peerPort;
    }
    return n;
}

int CAsyncSocket::Receive(void* buf, int len, int /*flags*/) {
    if (!m_socket || len < 0) {
        m_lastError = ENOTCONN;
        return -1;
    }
    const qint64 n =
        m_socket->bytesAvailable() > 0 ? m_socket->read(static_cast<char*>(buf), len) : 0;
    PaceReadAhead();
    if (n > 0) return static_cast<int>(n);
    if (m_peerClosed) return 0;
    m_lastError = n < 0 ? ErrorNumber(m_socket->error()) : EWOULDBLOCK;
    return -1;
}

bool CAsyncSocket::ShutDown(int how) {
    if (!m_socket || m_socket->socketDescriptor() < 0) {
        m_lastError = ENOTCONN;
        return false;
    }
    m_socket->flush();  // hand what is queued to the system before the FIN
    const int sysHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(static_cast<int>(m_socket->socketDescriptor()), sysHow) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

void CAsyncSocket::Close() {
    if (!m_socket) return;
    m_events = std::make_unique<Events>();  // drops every queued notification
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    m_socket->abort();
    delete m_socket;  // safe: our slots never run inside the socket's own signal emission
    m_socket = nullptr;
    m_connecting = m_established = m_peerClosed = m_closeOffered = m_readOffered = m_readQueued =
        false;
    m_peerAddress.clear();
    m_peerPort = 0;
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

void CAsyncSocket::HandleConnected() {
    if (!m_connecting) return;
    m_connecting = false;
    m_established = true;
    m_peerAddress = m_socket->peerAddress().toString();
    m_peerPort = m_socket->peerPort();
    OnConnect(0);
}

// The attempt ends as a refused one does: one OnConnect with the error, and nothing after it.
void CAsyncSocket::HandleConnectTimeout(unsigned attempt) {
    if (!m_socket || !m_connecting || attempt != m_connectAttempt) return;
    m_connecting = false;
    m_socket->abort();
    m_lastError = ETIMEDOUT;
    OnConnect(m_lastError);
}

void CAsyncSocket::HandleError() {
    if (!m_socket) return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (m_connecting) {
        m_connecting = false;
        m_lastError = ErrorNumber(error);
        OnConnect(m_lastError);
        return;
    }
    // An established connection that breaks ends like a close, after the bytes already received.
    if (m_established && error != QAbstractSocket::RemoteHostClosedError &&
        m_socket->state() == QAbstractSocket::UnconnectedState)
        HandleDisconnected();
}

void CAsyncSocket::HandleReadyRead() {
    if (!m_socket) return;
    PaceReadAhead();
    if (m_readQueued) return;  // the offer already queued takes the new bytes as well
    OfferRead();
}

// While more than half the read-ahead is held, the socket may take nothing more from the system
// (its limit is what it holds); below that it may fill up to the whole read-ahead again.
void CAsyncSocket::PaceReadAhead() {
    const qint64 held = m_socket->bytesAvailable();
    m_socket->setReadBufferSize(held > kTopUpBelow ? held : kReadAheadBytes);
}

void CAsyncSocket::HandleDisconnected() {
    if (!m_socket || m_peerClosed) return;
    if (!m_established) return;  // a failed connect is reported by HandleError or the time-out
    m_peerClosed = true;
    if (m_socket->bytesAvailable() > 0)
        OfferRead();  // the close follows once the last byte has been offered
    else
        OfferClose();
}

// Offers the waiting bytes once; a reader that leaves some behind is offered them again from the
// event loop, as a level-triggered socket would be. At most one offer waits in the event loop,
// so a busy peer costs one read per turn of the loop however often it signals.
void CAsyncSocket::OfferRead() {
    if (!m_socket || m_readOffered) return;
    if (m_socket->bytesAvailable() <= 0) {
        if (m_peerClosed) OfferClose();
        return;
    }
    m_readOffered = true;
    OnReceive(0);
    if (!m_socket) return;
    m_readOffered = false;
    if ((m_socket->bytesAvailable() > 0 || m_peerClosed) && !m_readQueued) {
        m_readQueued = true;
        m_events->reoffer.start();
    }
}

void CAsyncSocket::OfferClose() {
    if (!m_socket || m_closeOffered) return;
    m_closeOffered = true;
    OnClose(0);
}
