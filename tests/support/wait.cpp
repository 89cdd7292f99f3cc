#include "support/wait.h"

#include <QEventLoop>
#include <QTimer>

namespace quillet::test {

// QTest::qWaitFor sleeps 10 ms between passes of the loop; a page flooded with reads then
// handles one read per pass. A running QEventLoop handles every event as it comes.
bool WaitFor(const std::function<bool()>& done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

}  // namespace quillet::test
