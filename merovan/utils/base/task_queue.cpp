#include "merovan/utils/base/task_queue.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <exception>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "task_queue")

// Lowers the calling thread's priority alone; a failure leaves it as it was.
void run_in_background()
{
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // On Linux a thread's nice value is its own.
    constexpr int kBackgroundNice = 10;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
#endif
}
}  // namespace

TaskQueue::TaskQueue(std::size_t capacity, std::string name, Priority priority)
    : capacity_(std::max<std::size_t>(capacity, 1)), name_(std::move(name)), priority_(priority)
{
    try {
        // Not a registry worker: the queue's own, joined by finish() (at the latest its destructor).
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        qCWarning(lc) << QString::fromStdString(name_) << "runs its jobs in place: no thread:" << e.what();
    }
}

TaskQueue::~TaskQueue()
{
    finish();
}

bool TaskQueue::push(Job job)
{
    std::unique_lock lock(mutex_);
    if (closed_)
        return false;
    if (!job)
        return true;
    if (!worker_.joinable()) {
        lock.unlock();
        run_job(job);
        return true;
    }
    // A job that queues more work must not wait for its own worker.
    if (worker_.get_id() != std::this_thread::get_id())
        changed_.wait(lock, [&] { return closed_ || jobs_.size() < capacity_; });
    if (closed_)
        return false;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return true;
}

void TaskQueue::wait_idle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !running_job_; });
}

std::size_t TaskQueue::pending() const
{
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void TaskQueue::finish()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void TaskQueue::cancel()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
        changed_.notify_all();
    }
    finish();
}

void TaskQueue::run()
{
    if (priority_ == Priority::Background)
        run_in_background();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;  // closed and drained
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_job_ = true;
        changed_.notify_all();  // room for a waiting producer
        lock.unlock();
        run_job(job);
        lock.lock();
        running_job_ = false;
        changed_.notify_all();
    }
}

void TaskQueue::run_job(Job& job) const
{
    try {
        job();
    } catch (const std::exception& e) {
        qCWarning(lc) << QString::fromStdString(name_) << "job failed:" << e.what();
    } catch (...) {
        qCWarning(lc) << QString::fromStdString(name_) << "job failed";
    }
}

}  // namespace merovan
