#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace merovan {

// How a worker thread reaches the UI thread, which owns every widget.
class UiThread {
public:
    // Runs fn on the UI thread, from its event loop, while `context` (a
    // window, usually) still exists: a call that arrives after the window
    // closed does nothing. Without an application object nothing runs.
    static void post(QObject* context, std::function<void()> fn);
    // The same on the application object, which outlives every worker; fn
    // checks the windows it touches itself.
    static void post(std::function<void()> fn);

    // True on the thread of the application object.
    static bool is_ui_thread();

    // Runs fn on the UI thread and waits for its value. The posted call always
    // completes the answer: with fn's value, or with `fallback` when fn throws
    // or `context` is gone by then. The wait gives nothing when stop is
    // requested first. On the UI thread itself fn runs at once. Answering is
    // once: a value set stays.
    template <typename T>
    static std::optional<T> call_and_wait(QObject* context, std::function<T()> fn, T fallback, std::stop_token stop);

private:
    // The answer a posted call completes, shared by the poster and the call.
    template <typename T>
    class Answer {
    public:
        void set(T value)
        {
            std::lock_guard lock(mutex_);
            if (!value_)
                value_ = std::move(value);
            changed_.notify_all();
        }
        std::optional<T> wait(std::stop_token stop)
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [this] { return value_.has_value(); });
            return value_;
        }

    private:
        std::mutex mutex_;
        std::condition_variable_any changed_;
        std::optional<T> value_;
    };

    static void log_failure(const char* what);
};

template <typename T>
std::optional<T> UiThread::call_and_wait(QObject* context, std::function<T()> fn, T fallback, std::stop_token stop)
{
    auto run = [context = QPointer<QObject>(context), had_context = context != nullptr, fn = std::move(fn),
                fallback]() -> T {
        if (had_context && !context)
            return fallback;
        try {
            return fn();
        } catch (const std::exception& e) {
            log_failure(e.what());
        } catch (...) {
            log_failure("unknown failure");
        }
        return fallback;
    };
    if (is_ui_thread())
        return run();
    // Completes the answer with the fallback when the posted call is dropped
    // unrun (no application, or one that quit first): it goes with the call.
    struct Completion {
        Completion(std::shared_ptr<Answer<T>> a, T f) : answer(std::move(a)), fallback(std::move(f)) {}
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        ~Completion() { answer->set(std::move(fallback)); }
        std::shared_ptr<Answer<T>> answer;
        T fallback;
    };
    auto answer = std::make_shared<Answer<T>>();
    // Posted to the application object, not to the context, so that the
    // call runs (and answers) even when the context is gone meanwhile.
    post([completion = std::make_shared<Completion>(answer, fallback), run = std::move(run)]() mutable {
        completion->answer->set(run());
    });
    return answer->wait(stop);
}

}  // namespace merovan
