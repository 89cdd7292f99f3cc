#include "probe/StartupProbe.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

bool ProbeEnabled() {
    static const bool enabled = qEnvironmentVariableIntValue("QUILLET_EXIT_AFTER_FIRST_PAINT") != 0;
    return enabled;
}

// A "Name: N kB" line of /proc/self/status; -1 when there is none.
long long StatusKb(const char* pattern) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long long kb = -1;
    while (kb < 0 && std::fgets(line, sizeof line, status) != nullptr)
        std::sscanf(line, pattern, &kb);
    std::fclose(status);
    return kb;
}

}  // namespace

void NoteMainWindowPainted(QObject& window, std::function<void()> close) {
    static bool noted = false;
    if (noted || !ProbeEnabled()) return;
    noted = true;
    // The children paint after this window and the frame is flushed after them: a zero timer
    // fires once the whole frame is out. With the window as its context it never fires after the
    // window is gone.
    QTimer::singleShot(0, &window, [close = std::move(close)] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first-frame-ns %lld\nrss-anon-kb %lld\n",
                    static_cast<long long>(std::chrono::nanoseconds(now).count()),
                    StatusKb("RssAnon: %lld"));
        std::fflush(stdout);
        close();
    });
}

void ReportPeakMemory() {
    if (ProbeEnabled()) std::printf("vmhwm-kb %lld\n", StatusKb("VmHWM: %lld"));
}
