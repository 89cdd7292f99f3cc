#pragma once

// Guards a test against an open(2) of a FIFO that blocks for want of a writer: after `ms` it
// opens the FIFO for writing, which lets a blocked reader go on (to an empty read), and records
// that it had to. A test that expects no blocking checks fired() once the operation is back.

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillet::test {

class FifoWatchdog {
  public:
    explicit FifoWatchdog(const QString& fifo, int ms = 3000)
        : m_path(QFile::encodeName(fifo)), m_thread([this, ms] { Run(ms); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const { return m_fired; }

  private:
    void Run(int ms) {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) return;
        // A non-blocking open for writing succeeds once a reader waits in its open.
        while (!m_done) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_fired = true;
                ::close(fd);
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_done; });
        }
    }

    const QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

}  // namespace quillet::test
