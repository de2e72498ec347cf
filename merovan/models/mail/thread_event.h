#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace merovan {

// A flag that threads share and wait on, set and cleared from any thread.
//
// The import window's stop flag is one: it is set while the window is open
// and cleared by Cancel or by closing the window; a download runs only while
// it is set, and every pause of a download (a retry's back-off) ends as soon
// as it is cleared. The sign-in receiver's code_received_event is another:
// waiters wake when it is set.
class ThreadEvent {
public:
    explicit ThreadEvent(bool initially_set = false) : set_(initially_set) {}
    ThreadEvent(const ThreadEvent&) = delete;
    ThreadEvent& operator=(const ThreadEvent&) = delete;

    void set();
    void clear();
    bool is_set() const;

    // Waits until the flag is set or the time passes; whether it is set.
    bool wait(std::chrono::milliseconds timeout) const;
    // Sleeps while the flag stays set; false when it was cleared (at once
    // when it is already clear, without sleeping).
    bool sleep_while_set(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_;
};

using SharedEvent = std::shared_ptr<ThreadEvent>;

}  // namespace merovan
