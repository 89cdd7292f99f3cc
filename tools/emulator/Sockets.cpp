/*
 * Converts between Qt addresses and socket structures, and opens listening sockets. OpenListener
 * has SocketAddress fill the structure whose family and length it then passes to socket and bind;
 * PeerName goes the other way, from a descriptor to text. Failures are reported through return
 * values, with the errno value handed out as an int that ErrnoText can word.
 */
#include "emulator/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString PeerName(int fd) {
    sockaddr_storage sa = {};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return QStringLiteral("?");
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&sa));
    const quint16 port =
        ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

bool SocketAddress(const QHostAddress& address, quint16 port, sockaddr_storage& sa,
                   socklen_t& len) {
    sa = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&sa);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // Qt gives the IPv4 address in host order, so it is swapped here; the IPv6 bytes below are
        // in network order already and are copied as they are.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof *in;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        len = sizeof *in6;
        return true;
    }
    return false;
}

int OpenListener(const QHostAddress& address, quint16 port, int backlog, int& error) {
    sockaddr_storage sa = {};
    socklen_t len = 0;
    if (!SocketAddress(address, port, sa, len)) {
        error = EAFNOSUPPORT;
        return -1;
    }
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without this an IPv6 wildcard listener could also claim IPv4 and clash with an IPv4 listener
    // on the same port.
    if (sa.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, backlog) != 0) {
        // Read before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace emulator
