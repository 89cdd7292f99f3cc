#pragma once

// A device played by scripts on a thread of its own over plain blocking sockets: it can write at
// full loopback speed while the page's thread reads, and it sends exactly the bytes it is told.

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RawPeer {
  public:
    // Writes every byte, blocking while the peer's buffers are full; false once the
    // connection is gone or the device is stopping.
    bool Write(const QByteArray& bytes);
    // Reads one command frame (FA FB code n, n bytes, four closing bytes); empty when the
    // connection ends first.
    QByteArray ReadFrame();
    // Reads and drops until the peer closes or the device stops.
    void DrainUntilClosed();
    // Bytes written on this connection so far.
    int64_t Written() const { return m_written; }

  private:
    friend class RawDevice;
    RawPeer(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}
    bool ReadExactly(char* into, int n);

    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::atomic<int64_t> m_written{0};
};

class RawDevice {
  public:
    using Script = std::function<void(RawPeer&)>;

    // Listens on address:65530. The n-th connection accepted runs the n-th script and is closed
    // when the script returns; connections beyond the scripts are closed at once.
    RawDevice(const char* address, std::vector<Script> scripts);
    // Stops the scripts (blocked reads and writes return) and waits for the thread.
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    bool Listening() const { return m_listenFd >= 0; }
    // Scripts that have returned.
    int Finished() const { return m_finished; }
    // Bytes written by the connection running now (or the last one).
    int64_t Written() const;

  private:
    void Run(std::vector<Script> scripts);

    int m_listenFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_finished{0};
    mutable std::mutex m_lock;
    int m_peerFd = -1;          // guarded by m_lock
    RawPeer* m_peer = nullptr;  // guarded by m_lock
    int64_t m_lastWritten = 0;  // guarded by m_lock
    std::thread m_thread;
};
