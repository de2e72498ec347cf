#include "merovan/models/mail/thread_event.h"

namespace merovan {

void ThreadEvent::set()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void ThreadEvent::clear()
{
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    changed_.notify_all();
}

bool ThreadEvent::is_set() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool ThreadEvent::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

bool ThreadEvent::sleep_while_set(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return !set_; });
}

}  // namespace merovan
