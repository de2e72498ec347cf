#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <functional>

#include "merovan/session.h"

namespace merovan::test {

// Runs the event loop for a while (timers fire, posted events run); a last
// round once the time is up, so a timer due by then has fired even when the
// thread was held up meanwhile.
inline void wait_ms(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (clock.elapsed() < ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until the condition holds; the limit only guards
// against a hang, so it is generous for a loaded machine.
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A session over a fresh data folder and resource folder (with assets/icons).
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path());
        ASSERT_TRUE(root.mkpath("res/assets/icons"));
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    void TearDown() override
    {
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    QString icons_dir() const { return root.filePath("res/assets/icons"); }

    QTemporaryDir tmp;
    QDir root;
};

}  // namespace merovan::test
