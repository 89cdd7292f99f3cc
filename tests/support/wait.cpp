#include "support/wait.h"

#include <QEventLoop>
#include <QTimer>

namespace quillet::test {

// QTest::qWaitFor sleeps 10 ms between passes of the loop; a page flooded with reads then
// handles one read per pass. A running QEventLoop handles every event as it comes.
// The condition is not asked again once it has held: it may consume what it looks at.
bool WaitFor(const std::function<bool()>& done, int ms) {
    if (done()) return true;
    bool held = false;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (held || !done()) return;
        held = true;
        loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return held || done();
}

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

}  // namespace quillet::test
