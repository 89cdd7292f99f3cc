#pragma once

// The emulator's own non-blocking POSIX sockets: the device's command port and its channels'
// listeners and dials share these few steps.

#include <sys/socket.h>

#include <QHostAddress>
#include <QString>

namespace emulator {

QString ErrnoText(int error);
// "ADDRESS:PORT" of the socket's peer, or "?".
QString PeerName(int fd);
// False for an address that is neither IPv4 nor IPv6.
bool SocketAddress(const QHostAddress& address, quint16 port, sockaddr_storage& sa, socklen_t& len);
// A non-blocking listener on ADDRESS:PORT (an IPv6 one for IPv6 only), or -1 with the errno
// value in `error`.
int OpenListener(const QHostAddress& address, quint16 port, int backlog, int& error);

}  // namespace emulator
