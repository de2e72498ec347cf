/*
 * Worker threads take packaged tasks from one mutex-guarded queue, and the future that submit
 * returns carries a task's end, or what it threw, back to the caller.
 */
#include "merovan/models/mail/file_writer_pool.h"

namespace merovan {

FileWriterPool::FileWriterPool(int workers)
{
    if (workers < 1)
        workers = 1;
    threads_.reserve(static_cast<std::size_t>(workers));
    // Not registry workers: a pool of one download stream, joined when the stream (itself on a registry worker) ends.
    for (int i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
}

FileWriterPool::~FileWriterPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void FileWriterPool::run(std::function<void()> task)
{
    submit(std::move(task)).get();
}

std::future<void> FileWriterPool::submit(std::function<void()> task)
{
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(packaged));
    }
    ready_.notify_one();
    return done;
}

void FileWriterPool::work()
{
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping alone does not end a worker: it leaves only when the queue is empty too, so
            // tasks queued before destruction still run.
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the lock released, so submit and the other workers are not held up meanwhile.
        task();
    }
}

}  // namespace merovan
