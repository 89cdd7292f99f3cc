// The yardstick for quillet-ctl's event loop: a plain epoll client that makes the same exchanges
// as `quillet-ctl apply` of the benchmark's file (every channel's ports and serial settings) and
// nothing else. Each device: connect, query 18, the 24 changes, the barrier query, the confirm,
// one command at a time, each sent once the reply to the one before it is complete and checked
// (its code; a change's echo carries the values sent). No results are kept or printed but the
// count.
//
//   quillet_bench_ctl_lean FIRST-LAST [FIRST-LAST ...] [--jobs N]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;

Frame Command(uint8_t code, const Frame& payload) {
    Frame f = {0xFA, 0xFB, code, static_cast<uint8_t>(payload.size())};
    for (const uint8_t b : payload) f.push_back(b);
    for (const uint8_t b : {0x00, 0x00, 0xFC, 0xFD}) f.push_back(b);
    return f;
}

// The frames quillet-ctl sends for the benchmark's file, in its order.
std::vector<Frame> Exchanges() {
    std::vector<Frame> out = {Command(18, {0x5C})};
    for (uint8_t c = 1; c <= 8; ++c) {
        const int local = 4000 + c, remote = 5000 + c;
        out.push_back(Command(2, {c, uint8_t(local >> 8), uint8_t(local)}));
        out.push_back(Command(3, {c, uint8_t(remote >> 8), uint8_t(remote)}));
        out.push_back(Command(4, {c, 0x98}));  // 115200, 7 data bits, even parity, 2 stop bits
    }
    out.push_back(Command(18, {0x5C}));
    out.push_back(Command(17, {0x5C}));
    return out;
}

struct Device {
    int fd = -1;
    size_t next = 0;  // the command in flight
    uint8_t rx[512];  // bytes of the reply being assembled
    size_t have = 0;
};

std::vector<Frame> g_frames;
std::vector<uint32_t> g_addresses;
size_t g_started = 0;
int g_running = 0;
long g_ok = 0, g_failed = 0, g_commands = 0;
int g_epoll = -1;

void Send(Device* d) {
    const Frame& f = g_frames[d->next];
    if (::write(d->fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) std::abort();
    ++g_commands;
}

void StartMore(int jobs) {
    while (g_running < jobs && g_started < g_addresses.size()) {
        auto* d = new Device;
        d->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(65530);
        a.sin_addr.s_addr = htonl(g_addresses[g_started++]);
        ::connect(d->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        epoll_event ev = {EPOLLOUT, {.ptr = d}};
        ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, d->fd, &ev);
        ++g_running;
    }
}

void End(Device* d, bool ok) {
    ::close(d->fd);
    delete d;
    --g_running;
    ++(ok ? g_ok : g_failed);
}

// False when the device is done with, either way.
bool OnEvent(Device* d, uint32_t events) {
    if (events & (EPOLLERR | EPOLLHUP)) return End(d, false), false;
    if (events & EPOLLOUT) {  // connected: the first command, then only replies are waited for
        epoll_event ev = {EPOLLIN, {.ptr = d}};
        ::epoll_ctl(g_epoll, EPOLL_CTL_MOD, d->fd, &ev);
        Send(d);
        return true;
    }
    const ssize_t n = ::read(d->fd, d->rx + d->have, sizeof d->rx - d->have);
    if (n <= 0) return End(d, false), false;
    d->have += static_cast<size_t>(n);
    while (d->have >= 4) {
        const size_t size = d->rx[3] + 8u;
        if (d->rx[0] != 0xFA || d->rx[1] != 0xFB) return End(d, false), false;
        if (d->have < size) break;
        const Frame& cmd = g_frames[d->next];
        const bool change = cmd[2] >= 2 && cmd[2] <= 4;
        if (d->rx[2] != cmd[2] + 32 ||
            (change && std::memcmp(d->rx + 3, cmd.data() + 3, cmd[3] + 1u) != 0))
            return End(d, false), false;
        std::memmove(d->rx, d->rx + size, d->have - size);
        d->have -= size;
        if (++d->next == g_frames.size()) return End(d, true), false;
        Send(d);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1 << 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = std::atoi(argv[++i]);
            continue;
        }
        const std::string range = argv[i];
        const size_t dash = range.find('-');
        in_addr first{}, last{};
        if (dash == std::string::npos ||
            inet_pton(AF_INET, range.substr(0, dash).c_str(), &first) != 1 ||
            inet_pton(AF_INET, range.substr(dash + 1).c_str(), &last) != 1) {
            std::fprintf(stderr, "usage: %s FIRST-LAST ... [--jobs N]\n", argv[0]);
            return 2;
        }
        for (uint32_t a = ntohl(first.s_addr); a <= ntohl(last.s_addr); ++a)
            g_addresses.push_back(a);
    }
    const auto start = std::chrono::steady_clock::now();
    g_frames = Exchanges();
    g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    StartMore(jobs);
    epoll_event events[256];
    while (g_running > 0) {
        const int n = ::epoll_wait(g_epoll, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            if (!OnEvent(static_cast<Device*>(events[i].data.ptr), events[i].events))
                StartMore(jobs);
        }
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("lean: %zu devices: %ld ok, %ld failed; %ld commands; %.3f s\n", g_addresses.size(),
                g_ok, g_failed, g_commands, s);
    return g_failed == 0 ? 0 : 1;
}
