#include "ctl/Fleet.h"

#include <sys/resource.h>

#include <QDir>
#include <QEventLoop>
#include <algorithm>
#include <limits>

#include "ctl/Session.h"

namespace ctl {

namespace {

Fleet* g_running = nullptr;

constexpr int kProgressIntervalMs = 100;  // at most ten redraws a second

// Descriptors left for everything but the devices' sockets: the terminal, files, Qt's own.
constexpr int kDescriptorMargin = 16;

const char kErase[] = "\r\033[K";

}  // namespace

void RequestStop() {
    if (g_running) g_running->Stop();
}

void RaiseDescriptorLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int DescriptorJobs() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    // Those open now, the listing's own included; where the count is not known, the three
    // standard ones.
    const qsizetype open =
        std::max<qsizetype>(3, QDir(QStringLiteral("/proc/self/fd"))
                                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                                   .size());
    const rlim_t used = static_cast<rlim_t>(open) + kDescriptorMargin;
    if (limit.rlim_cur <= used) return 1;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - used,
                                             static_cast<rlim_t>(std::numeric_limits<int>::max())));
}

Fleet::Fleet(std::vector<DeviceTask> tasks, FleetOptions options,
             std::function<void(const DeviceResult&)> onResult)
    : m_tasks(std::move(tasks)), m_options(options), m_onResult(std::move(onResult)) {
    m_options.jobs = std::max(1, m_options.jobs);
    m_limit = m_options.jobs;
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { DrawProgress(false); });
    // A time-out ends up to a twentieth of itself late (at most 100 ms, at least 5 ms).
    const int shortest = std::min(m_options.timeouts.connectMs, m_options.timeouts.replyMs);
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
    while (!m_stopped && m_running < m_limit && (!m_retry.empty() || m_started < total())) {
        DeviceTask task;
        if (!m_retry.empty()) {
            task = std::move(m_retry.front());
            m_retry.pop_front();
        } else {
            task = m_tasks[static_cast<size_t>(m_started++)];
        }
        auto* session = new DeviceSession(std::move(task), m_options.timeouts);
        ++m_running;
        m_live.push_back(session);
        connect(session, &DeviceSession::finished, this, &Fleet::OnFinished, Qt::QueuedConnection);
        session->Start();
    }
    if (m_running == 0 && m_quit) m_quit();
}

void Fleet::OnFinished(DeviceSession* session) {
    m_live.erase(std::remove(m_live.begin(), m_live.end(), session), m_live.end());
    --m_running;
    session->deleteLater();
    const DeviceResult& result = session->result();
    // No descriptor for a socket: the address was not tried. It waits for one that a session in
    // flight frees, and no more sessions run at once than do now. With none in flight, none
    // will free, and the address fails.
    if (result.reach == DeviceResult::Reach::NoDescriptor && m_running > 0) {
        m_retry.push_back(result.task);
        m_limit = m_running;
        StartMore();
        return;
    }
    if (m_options.then) {
        ++m_running;
        m_options.then(result, [this](const DeviceResult& r) {
            --m_running;
            Count(r);
        });
        return;
    }
    Count(result);
}

void Fleet::Count(const DeviceResult& result) {
    ++m_finished;
    if (!result.ok) ++m_failed;
    m_progressHidden = false;
    m_onResult(result);
    if (m_progressHidden && m_finished < total()) {
        *m_options.progress << m_progressLine;
        m_options.progress->flush();
        m_progressHidden = false;
    }
    StartMore();
}

void Fleet::HideProgress() {
    if (!m_options.progress || m_progressLine.isEmpty() || m_progressHidden) return;
    *m_options.progress << kErase;
    m_options.progress->flush();
    m_progressHidden = true;
}

void Fleet::DrawProgress(bool last) {
    QTextStream& out = *m_options.progress;
    out << kErase;
    m_progressLine.clear();
    if (!last) {
        const double s = seconds();
        const double rate = s > 0 ? m_finished / s : 0;
        m_progressLine = QStringLiteral("%1/%2 done, %3 failed, %4 devices/s")
                             .arg(m_finished)
                             .arg(total())
                             .arg(m_failed)
                             .arg(rate, 0, 'f', 1);
        if (rate > 0)
            m_progressLine +=
                QStringLiteral(", %1 s left").arg((total() - m_finished) / rate, 0, 'f', 1);
        out << m_progressLine;
    }
    out.flush();
}

}  // namespace ctl
