/*
 * Keeps up to `jobs` device sessions in flight on one thread and reports each result as its
 * session ends. Run opens an event loop and calls StartMore, which fills the free slots. A
 * session's finished signal leads to OnFinished, which frees a slot and calls StartMore again,
 * until nothing is running and the loop is told to quit. Stop blocks further starts, so the loop
 * still ends along that same path.
 */
#include "ctl/Fleet.h"

#include <QEventLoop>
#include <algorithm>

namespace ctl {

namespace {

Fleet* g_running = nullptr;

constexpr int kProgressIntervalMs = 100;  // at most ten redraws a second

}  // namespace

void RequestStop() {
    if (g_running) g_running->Stop();
}

Fleet::Fleet(std::vector<DeviceTask> tasks, FleetOptions options,
             std::function<void(const DeviceResult&)> onResult)
    : m_tasks(std::move(tasks)), m_options(options), m_onResult(std::move(onResult)) {
    // With zero or fewer jobs StartMore would start nothing, and Run would return at once.
    m_options.jobs = std::max(1, m_options.jobs);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { DrawProgress(false); });
    // A time-out ends up to a twentieth of itself late (at most 100 ms, at least 5 ms).
    const int shortest = std::min(m_options.timeouts.connectMs, m_options.timeouts.replyMs);
    // A shorter time-out of 1000 ms gives a 50 ms tick; 60 ms gives 3, raised to 5.
    m_clockTick.setInterval(std::clamp(shortest / 20, 5, 100));
    connect(&m_clockTick, &QTimer::timeout, this, [this] {
        const std::vector<DeviceSession*> live = m_live;
        for (DeviceSession* s : live) s->CheckTimeout();
    });
}

Fleet::~Fleet() {
    if (g_running == this) g_running = nullptr;
    for (DeviceSession* s : m_live) delete s;
}

void Fleet::Run() {
    QEventLoop loop;
    m_quit = [&loop] { loop.quit(); };
    g_running = this;
    m_clock.start();
    if (m_options.progress) m_progressTimer.start();
    m_clockTick.start();
    StartMore();
    // With no tasks StartMore has already called quit, which has no effect before exec, so
    // entering the loop would never return.
    if (m_running > 0) loop.exec();
    m_clockTick.stop();
    m_progressTimer.stop();
    if (m_options.progress) DrawProgress(true);
    g_running = nullptr;
    m_quit = nullptr;
}

void Fleet::Stop() {
    if (m_stopped) return;
    m_stopped = true;
    // Copied: a session may finish, and leave m_live, inside RequestStop.
    const std::vector<DeviceSession*> live = m_live;
    for (DeviceSession* s : live)
        if (!s->done()) s->RequestStop();
}

void Fleet::StartMore() {
    while (!m_stopped && m_running < m_options.jobs && m_started < total()) {
        auto* session =
            new DeviceSession(m_tasks[static_cast<size_t>(m_started)], m_options.timeouts);
        ++m_started;
        ++m_running;
        m_live.push_back(session);
        // Queued, so a session that finishes inside Start cannot re-enter this loop; OnFinished
        // waits for the event loop.
        connect(session, &DeviceSession::finished, this, &Fleet::OnFinished, Qt::QueuedConnection);
        session->Start();
    }
    if (m_running == 0 && m_quit) m_quit();
}

void Fleet::OnFinished(DeviceSession* session) {
    m_live.erase(std::remove(m_live.begin(), m_live.end(), session), m_live.end());
    --m_running;
    ++m_finished;
    if (!session->result().ok) ++m_failed;
    m_onResult(session->result());
    session->deleteLater();
    StartMore();
}

void Fleet::DrawProgress(bool last) {
    QTextStream& out = *m_options.progress;
    out << "\r\033[K";
    if (!last) {
        const double s = seconds();
        const double rate = s > 0 ? m_finished / s : 0;
        out << QStringLiteral("%1/%2 done, %3 failed, %4 devices/s")
                   .arg(m_finished)
                   .arg(total())
                   .arg(m_failed)
                   .arg(rate, 0, 'f', 1);
        // With 20 of 100 done in 10 s the rate is 2, leaving 80 / 2 = 40 s.
        if (rate > 0)
            out << QStringLiteral(", %1 s left").arg((total() - m_finished) / rate, 0, 'f', 1);
    }
    out.flush();
}

}  // namespace ctl
