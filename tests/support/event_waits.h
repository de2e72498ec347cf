#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Waiting on the event loop of the test's thread, for the tests that run one
// (widgets, posted calls, timers). Header only: Qt Core is all it needs.
namespace merovan::test {

// How long a wait for something that must happen may take before the test
// gives up: only a guard against a hang, so generous for a loaded machine.
inline constexpr int HANG_GUARD_MS = 60000;

// Runs the event loop until the condition holds (true), or the limit is up
// (false).
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = HANG_GUARD_MS)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for a while (timers fire, posted events run); a last
// round once the time is up, so a timer due by then has fired even when the
// thread was held up meanwhile.
inline void run_events_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (timer.elapsed() < ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace merovan::test
