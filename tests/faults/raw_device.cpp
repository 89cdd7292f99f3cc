/*
 * Plays a scripted TCP server on the loopback network. The constructor binds and listens, then
 * starts one thread that accepts connections one at a time and hands each to the next script as a
 * RawPeer over the blocking socket. The peer refers to the device's stop flag, and a mutex guards
 * the current peer's pointer and descriptor, so another thread can read the byte count or wake a
 * blocked call.
 */
#include "raw_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint16_t kDevicePort = 65530;

}  // namespace

bool RawPeer::Write(const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (m_stopping) return false;
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the process by default.
        const ssize_t n = ::send(m_fd, at, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= n;
        m_written += n;
    }
    return true;
}

bool RawPeer::ReadExactly(char* into, int n) {
    while (n > 0) {
        if (m_stopping) return false;
        const ssize_t got = ::recv(m_fd, into, static_cast<size_t>(n), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= static_cast<int>(got);
    }
    return true;
}

QByteArray RawPeer::ReadFrame() {
    QByteArray frame(4, '\0');
    if (!ReadExactly(frame.data(), 4)) return {};
    // The fourth byte counts the payload: 0xF0 gives a rest of 244 and a frame of 248 bytes.
    // Without the unsigned cast it could turn negative.
    const int rest = static_cast<uint8_t>(frame[3]) + 4;
    frame.resize(4 + rest);
    if (!ReadExactly(frame.data() + 4, rest)) return {};
    return frame;
}

void RawPeer::DrainUntilClosed() {
    char sink[4096];
    while (!m_stopping) {
        const ssize_t got = ::recv(m_fd, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

RawDevice::RawDevice(const char* address, std::vector<Script> scripts) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kDevicePort);
    if (fd < 0 || ::inet_pton(AF_INET, address, &at.sin_addr) != 1 ||
        (ntohl(at.sin_addr.s_addr) >> 24) != IN_LOOPBACKNET ||  // loopback only
        ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_thread = std::thread([this, s = std::move(scripts)]() mutable { Run(std::move(s)); });
}

RawDevice::~RawDevice() {
    m_stopping = true;
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);  // wakes accept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_peerFd >= 0) ::shutdown(m_peerFd, SHUT_RDWR);  // wakes a blocked read or write
    }
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join, because Run passes this descriptor to accept4.
    if (m_listenFd >= 0) ::close(m_listenFd);
}

int64_t RawDevice::Written() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_peer ? m_peer->Written() : m_lastWritten;
}

void RawDevice::Run(std::vector<Script> scripts) {
    size_t next = 0;
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (next >= scripts.size()) {
            ::close(fd);
            continue;
        }
        RawPeer peer(fd, m_stopping);
        {
            // The destructor sets the flag before taking this lock, so either the flag is seen
            // here or the destructor finds m_peerFd and shuts it down.
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_peerFd = fd;
            m_peer = &peer;
        }
        scripts[next++](peer);
        {
            // Cleared before the close, so the destructor cannot shut down a reused descriptor
            // number and Written() cannot follow a pointer to a destroyed peer.
            std::lock_guard<std::mutex> hold(m_lock);
            m_lastWritten = peer.Written();
            m_peer = nullptr;
            m_peerFd = -1;
        }
        ::close(fd);
        ++m_finished;
    }
}
