#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace merovan {

// A bounded queue of jobs run in order, one at a time, on a worker thread of
// its own: a producer hands work behind it (copies, flushes, writes) and is
// held back only when `capacity` jobs are already waiting. A job that throws
// is logged and the next one runs. Without a thread to be had, each job runs
// at once in push. Thread-safe; the destructor runs what is queued (finish).
class TaskQueue {
public:
    using Job = std::function<void()>;
    // Background: the worker runs below the threads it works ahead of, so on
    // a busy (or single) processor it takes the time they wait for the disk
    // instead of their turn; with processors to spare it runs as any other.
    enum class Priority { Normal, Background };

    explicit TaskQueue(std::size_t capacity, std::string name = "task queue", Priority priority = Priority::Normal);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the job, waiting while the queue is full (a job queueing more
    // does not wait). False (the job is not run) once the queue is finished
    // or cancelled.
    bool push(Job job);
    // Waits until every job queued so far has run.
    void wait_idle();
    // Takes no more jobs, runs those queued and joins the worker.
    void finish();
    // Takes no more jobs, drops those not started and joins the worker.
    void cancel();

    std::size_t capacity() const { return capacity_; }
    // Jobs queued and not yet started.
    std::size_t pending() const;

private:
    void run();
    void run_job(Job& job) const;

    const std::size_t capacity_;
    const std::string name_;
    const Priority priority_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool running_job_ = false;
    bool closed_ = false;
    std::thread worker_;
};

}  // namespace merovan
