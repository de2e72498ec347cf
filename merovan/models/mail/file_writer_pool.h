#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace merovan {

// The file writers of one download stream: a few threads that run write
// tasks off the pulling thread. The pipeline submits one task at a time and
// waits for it (run, or submit and the future), so writes never overlap and
// each is finished before the download goes on. Destruction finishes the
// task that runs and joins.
class FileWriterPool {
public:
    explicit FileWriterPool(int workers = 4);
    ~FileWriterPool();
    FileWriterPool(const FileWriterPool&) = delete;
    FileWriterPool& operator=(const FileWriterPool&) = delete;

    // Runs the task on a worker and waits for it; rethrows what it threw.
    void run(std::function<void()> task);
    // Starts the task on a worker; the caller waits for it (the future)
    // before it submits another, so writes still never overlap.
    std::future<void> submit(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace merovan
