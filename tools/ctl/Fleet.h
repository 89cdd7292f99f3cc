#pragma once

// Runs device sessions, up to `jobs` at once, on the calling thread's event loop until every
// device is done or a stop (Ctrl+C) has let the ones in flight finish.

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <vector>

#include "ctl/Session.h"

namespace ctl {

// Asks the running fleet, if any, to stop starting devices. Called for Ctrl+C; safe to call at
// any time on the main thread.
void RequestStop();

struct FleetOptions {
    int jobs = 32;
    Timeouts timeouts;
    QTextStream* progress = nullptr;  // the terminal's stream for the progress line, or none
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

    int total() const { return static_cast<int>(m_tasks.size()); }
    int finished() const { return m_finished; }
    int failed() const { return m_failed; }
    int notStarted() const { return total() - m_started; }
    bool interrupted() const { return m_stopped; }
    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }

  private:
    void StartMore();
    void OnFinished(DeviceSession* session);
    void DrawProgress(bool last);

    std::vector<DeviceTask> m_tasks;
    FleetOptions m_options;
    std::function<void(const DeviceResult&)> m_onResult;
    int m_started = 0;
    int m_running = 0;
    int m_finished = 0;
    int m_failed = 0;
    bool m_stopped = false;
    std::vector<DeviceSession*> m_live;
    QElapsedTimer m_clock;
    QTimer m_progressTimer;
    QTimer m_clockTick;  // the time-outs of every session
    std::function<void()> m_quit;
};

}  // namespace ctl
