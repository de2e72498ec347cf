/*
 * Runs named background jobs on their own threads and keeps track of them until they end. start
 * adds an entry to a mutex-guarded map, and the worker marks it done and signals the shared
 * condition when its body returns or throws. Finished threads are joined by the next start or by
 * stop_and_join, which asks the rest to stop, waits for a limited time and lets go of those that
 * remain.
 */
#include "merovan/utils/base/worker_registry.h"

#include <QLoggingCategory>
#include <QString>

#include <condition_variable>

#include "merovan/utils/base/path_hiding_formatter.h"

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "worker_registry")
}

WorkerRegistry& WorkerRegistry::instance()
{
    static WorkerRegistry registry;
    return registry;
}

WorkerRegistry::WorkerRegistry() : shared_(std::make_shared<Shared>()) {}

WorkerRegistry::~WorkerRegistry()
{
    stop_and_join(std::chrono::seconds(1));
}

void WorkerRegistry::start(std::string name, Body body, Kind kind)
{
    std::unique_lock lock(shared_->mutex);
    // Comes before the new entry is made because it releases the mutex for a while. From here on
    // the lock is held until the thread is stored, so even a very short job cannot be marked done
    // and collected before its entry is complete.
    reap_finished(lock);
    const std::uint64_t id = shared_->next_id++;
    Entry& entry = shared_->entries[id];
    entry.name = name;
    entry.kind = kind;
    // The thread holds the shared block, so it may outlive the registry safely.
    entry.thread = std::jthread([shared = shared_, id, name, body = std::move(body)](std::stop_token stop) {
        try {
            body(stop);
        } catch (const std::exception& e) {
            qCCritical(lc).noquote() << QString::fromStdString(
                PathHidingFormatter::with_trace("Worker " + name + " failed", e));
        } catch (...) {
            qCCritical(lc).noquote() << QString::fromStdString("Worker " + name + " failed with an unknown error");
        }
        std::lock_guard guard(shared->mutex);
        // The entry is gone if stop_and_join gave up on this worker and cleared the map.
        if (auto it = shared->entries.find(id); it != shared->entries.end())
            it->second.done = true;
        shared->changed.notify_all();
    });
}

void WorkerRegistry::reap_finished(std::unique_lock<std::mutex>& lock)
{
    // Takes the caller's held lock and returns with it held again, but joins without it, so other
    // callers are not blocked meanwhile. Map state read before the call may be stale afterwards.
    std::vector<std::jthread> finished;
    for (auto it = shared_->entries.begin(); it != shared_->entries.end();) {
        if (it->second.done) {
            finished.push_back(std::move(it->second.thread));
            it = shared_->entries.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (auto& thread : finished)
        if (thread.joinable())
            thread.join();
    lock.lock();
}

std::size_t WorkerRegistry::running() const
{
    std::lock_guard lock(shared_->mutex);
    std::size_t n = 0;
    // Finished entries stay until they are collected, so the size of the map would count too many.
    for (const auto& [id, entry] : shared_->entries)
        n += entry.done ? 0 : 1;
    return n;
}

bool WorkerRegistry::long_jobs_running() const
{
    std::lock_guard lock(shared_->mutex);
    for (const auto& [id, entry] : shared_->entries)
        if (!entry.done && entry.kind == Kind::LongJob)
            return true;
    return false;
}

std::vector<std::string> WorkerRegistry::stop_and_join(std::chrono::milliseconds bound)
{
    std::unique_lock lock(shared_->mutex);
    // All workers are asked before any waiting starts, so they wind down side by side within one
    // shared bound.
    for (auto& [id, entry] : shared_->entries)
        entry.thread.request_stop();
    const auto all_done = [this] {
        for (const auto& [id, entry] : shared_->entries)
            if (!entry.done)
                return false;
        return true;
    };
    // Waiting releases the mutex, which the workers need to mark themselves done.
    shared_->changed.wait_for(lock, bound, all_done);
    reap_finished(lock);
    std::vector<std::string> left;
    for (auto& [id, entry] : shared_->entries) {
        left.push_back(entry.name);
        // Destroying a joinable jthread joins it, which could block far beyond the bound.
        if (entry.thread.joinable())
            entry.thread.detach();
    }
    shared_->entries.clear();
    if (!left.empty())
        qCWarning(lc).noquote() << "Threads still running at exit:" << QString::fromStdString([&] {
            std::string names;
            for (const auto& n : left)
                names += (names.empty() ? "" : ", ") + n;
            return names;
        }());
    return left;
}

bool WorkerRegistry::sleep_for(std::stop_token stop, std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate never holds, so only the time-out or a stop request ends the wait, and nobody
    // has to notify the local condition.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace merovan
