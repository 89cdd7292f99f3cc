#pragma once

// A listener on address:port that never accepts and whose accept queue is already full, so that
// a new connect to it is neither answered nor refused: the system drops its SYNs. Loopback only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quillet::test {

class FullListener {
  public:
    FullListener(const char* address, uint16_t port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        if (::inet_pton(AF_INET, address, &at.sin_addr) != 1) return;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listener, 0) != 0)
            return;
        // A backlog of 0 holds one finished connection; fill until a connect stays pending. A
        // connect to a queue with room finishes at once on loopback; one left pending for a
        // good while meets a full queue.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) continue;
            pollfd done{fd, POLLOUT, 0};
            if (::poll(&done, 1, 300) == 0) {
                m_full = true;
                return;
            }
        }
    }
    ~FullListener() {
        for (int fd : m_fillers) ::close(fd);
        if (m_listener >= 0) ::close(m_listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // Whether a connect to it now waits unanswered.
    bool full() const { return m_full; }

  private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    bool m_full = false;
};

}  // namespace quillet::test
