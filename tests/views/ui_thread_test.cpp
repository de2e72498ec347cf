#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "merovan/views/widgets/ui_thread.h"
#include "tests/support/event_waits.h"

using merovan::UiThread;
using merovan::test::run_events_for;
using merovan::test::wait_until;
using namespace std::chrono_literals;

namespace {

// Destroys a window just before the UI thread delivers the first call queued
// on the application object.
class CloseBeforeTheCall : public QObject {
public:
    explicit CloseBeforeTheCall(std::unique_ptr<QWidget>& window) : window_(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CloseBeforeTheCall() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            window_.reset();
        return false;
    }

private:
    std::unique_ptr<QWidget>& window_;
};

}  // namespace

TEST(UiThread, APostedCallRunsOnTheUiThreadOnlyWhileItsWindowLives)
{
    auto window = std::make_unique<QWidget>();
    std::atomic<int> ran{0};
    std::atomic<bool> on_ui{false};
    std::thread worker([&] {
        EXPECT_FALSE(UiThread::is_ui_thread());
        UiThread::post(window.get(), [&] {
            on_ui = UiThread::is_ui_thread();
            ++ran;
        });
    });
    worker.join();
    ASSERT_TRUE(wait_until([&] { return ran == 1; }));
    EXPECT_TRUE(on_ui);

    // Posted, then the window closes before the UI thread gets to it.
    std::thread late([&] { UiThread::post(window.get(), [&] { ++ran; }); });
    late.join();
    window.reset();
    run_events_for(100);
    EXPECT_EQ(ran, 1);
}

TEST(UiThread, AWorkerGetsTheAnswerOrTheFallbackButNeverHangs)
{
    QWidget window;
    std::optional<int> answer, thrown, gone;
    std::thread worker([&] {
        answer = UiThread::call_and_wait<int>(&window, [] { return 42; }, -1, {});
        thrown = UiThread::call_and_wait<int>(&window, []() -> int { throw std::runtime_error("no dialog"); }, -1, {});
    });
    ASSERT_TRUE(wait_until([&] { return thrown.has_value(); }));
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(thrown, -1);

    // The context is gone by the time the call runs: the fallback answers.
    // The call is queued on the application object: the window goes right
    // before the UI thread delivers it, however late the worker posted it.
    auto closing = std::make_unique<QWidget>();
    bool called = false;
    CloseBeforeTheCall close_first(closing);
    std::thread waiter([&, context = closing.get()] {
        gone = UiThread::call_and_wait<int>(context, [&] { return called = true, 7; }, -1, {});
    });
    ASSERT_TRUE(wait_until([&] { return gone.has_value(); }));
    EXPECT_FALSE(closing);
    waiter.join();
    EXPECT_EQ(gone, -1);
    EXPECT_FALSE(called);

    // On the UI thread the call runs at once; a stop ends a wait nobody answers.
    EXPECT_EQ(UiThread::call_and_wait<int>(&window, [] { return 5; }, -1, {}), 5);
    std::stop_source stop;
    std::optional<int> stopped = 0;
    std::thread impatient([&] {
        stopped = UiThread::call_and_wait<int>(
            &window, [] { return 9; }, -1, stop.get_token());
    });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    impatient.join();  // the UI thread never ran its event loop meanwhile
    EXPECT_FALSE(stopped);
    run_events_for(100);  // the late call runs harmlessly
}
