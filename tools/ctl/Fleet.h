#pragma once

// Runs device sessions, up to `jobs` at once, on the calling thread's event loop until every
// device is done or a stop (Ctrl+C) has let the ones in flight finish.

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "ctl/Task.h"

namespace ctl {

class DeviceSession;

// Asks the running fleet, if any, to stop starting devices. Called for Ctrl+C; safe to call at
// any time on the main thread.
void RequestStop();

// Raises the soft limit of open descriptors to the hard limit, so that a large fleet is not
// held back by a low default.
void RaiseDescriptorLimit();
// How many devices may be served at once with the descriptors left: the limit less those open
// now and a margin for what else the process opens. At least 1.
int DescriptorJobs();

struct FleetOptions {
    int jobs = 32;
    Timeouts timeouts;
    QTextStream* progress = nullptr;  // the terminal's stream for the progress line, or none
    // More work for a device once its session has ended (test: its channels). The device stays
    // one of those served at once until `done` is called with its result, which then counts.
    std::function<void(const DeviceResult&, std::function<void(const DeviceResult&)> done)> then;
};

class Fleet : public QObject {
    Q_OBJECT

  public:
    Fleet(std::vector<DeviceTask> tasks, FleetOptions options,
          std::function<void(const DeviceResult&)> onResult);
    ~Fleet() override;

    // Returns once every device started has finished.
    void Run();
    void Stop();
    // Erases the progress line before a result is printed; it is drawn again after the result.
    void HideProgress();

    int total() const { return static_cast<int>(m_tasks.size()); }
    int finished() const { return m_finished; }
    int failed() const { return m_failed; }
    int notStarted() const { return total() - m_started + static_cast<int>(m_retry.size()); }
    bool interrupted() const { return m_stopped; }
    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }

  private:
    void StartMore();
    void OnFinished(DeviceSession* session);
    void Count(const DeviceResult& result);
    void DrawProgress(bool last);

    std::vector<DeviceTask> m_tasks;
    FleetOptions m_options;
    std::function<void(const DeviceResult&)> m_onResult;
    int m_started = 0;  // tasks taken from m_tasks
    int m_running = 0;
    int m_limit = 1;                 // sessions at once: the jobs, less when descriptors ran out
    std::deque<DeviceTask> m_retry;  // tasks that found no descriptor, to start again
    int m_finished = 0;
    int m_failed = 0;
    bool m_stopped = false;
    std::vector<DeviceSession*> m_live;
    QElapsedTimer m_clock;
    QTimer m_progressTimer;
    QTimer m_clockTick;  // the time-outs of every session
    std::function<void()> m_quit;
    QString m_progressLine;  // as drawn last; empty when none is shown
    bool m_progressHidden = false;
};

}  // namespace ctl
