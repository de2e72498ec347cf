#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// How long a wait for something that must happen may take before the test
// gives up: only a guard against a hang, so generous for a loaded machine.
inline constexpr int HANG_GUARD_MS = 60000;

// Runs the event loop until the condition holds, or the limit is up.
inline bool run_events_until(const std::function<bool()>& condition, int limit_ms = HANG_GUARD_MS)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for a while; a last round once the time is up, so a
// timer due by then has fired even when the thread was held up meanwhile.
inline void run_events_for(int ms)
{
    run_events_until([] { return false; }, ms);
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline void send_key(QWidget* target, int key, QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(target, &event);
}

inline void key_click(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send_key(target, key, QEvent::KeyPress, modifiers);
    send_key(target, key, QEvent::KeyRelease, modifiers);
}

inline void mouse_event(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF local(at);
    QMouseEvent event(type, local, target->mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), modifiers);
    QApplication::sendEvent(target, &event);
}

inline void click(QWidget* target, QPoint at = {-1, -1}, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (at == QPoint(-1, -1))
        at = target->rect().center();
    mouse_event(target, QEvent::MouseButtonPress, at, button, modifiers);
    mouse_event(target, QEvent::MouseButtonRelease, at, button, modifiers);
}

// A session over a fresh data folder with the catalogue written (Spanish).
class WidgetTest : public ::testing::Test {
protected:
    WidgetTest()
    {
        Session::reset_for_tests(QString::fromStdString((dir.path() / "data").string()));
        translations = std::make_shared<TranslationsModel>("es", false, dir.path() / "data");
        EXPECT_TRUE(translations->set_all_translations());
    }
    ~WidgetTest() override { Session::reset_for_tests(QString::fromStdString((dir.path() / "after").string())); }

    Session& session() { return Session::instance(); }

    TempDir dir;
    std::shared_ptr<TranslationsModel> translations;
};

}  // namespace merovan::test
