#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace merovan {

class ShellChildWindow;

// What a worker keeps to post back into the window that started it. Taken on
// the UI thread (ShellChildWindow::poster()), copied freely, used from any
// thread. A call that arrives after the window began closing does nothing.
class WindowPost {
public:
    WindowPost() = default;
    // Runs fn on the UI thread, unless the window is no longer open by then.
    void operator()(std::function<void()> fn) const;
    // Whether the window is still open (any thread; it may close right after).
    bool window_open() const { return open_ && open_->load(); }

private:
    friend class ShellChildWindow;
    explicit WindowPost(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
    std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace merovan
