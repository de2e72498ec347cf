#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace merovan {

// Every background thread of the program runs here, so the program can ask
// them all to stop and join them, with a bound, before it exits. Long jobs
// (downloads, imports, status checks) are marked, so that an update never
// ends the process under them. Thread-safe.
class WorkerRegistry {
public:
    enum class Kind { Background, LongJob };
    using Body = std::function<void(std::stop_token)>;

    // The bound of the join at exit: well below the 3 s after which the
    // updater ends a program that has not closed.
    static constexpr std::chrono::milliseconds EXIT_JOIN_BOUND{1000};

    // The registry of the process.
    static WorkerRegistry& instance();

    WorkerRegistry();
    // Stops and joins what is left (bounded by one second).
    ~WorkerRegistry();
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    // Runs body on a new thread. A failure escaping the body is logged.
    void start(std::string name, Body body, Kind kind = Kind::Background);

    std::size_t running() const;
    bool long_jobs_running() const;

    // Asks every thread to stop, waits at most `bound` for all of them and
    // joins those that ended. Gives the names of those still running, which
    // are left detached (the process is about to end).
    std::vector<std::string> stop_and_join(std::chrono::milliseconds bound);

    // Sleeps for `duration` or until stop is requested; false when stopped.
    static bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

private:
    struct Entry {
        std::string name;
        Kind kind = Kind::Background;
        bool done = false;
        std::jthread thread;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint64_t, Entry> entries;
        std::uint64_t next_id = 1;
    };
    void reap_finished(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Shared> shared_;
};

}  // namespace merovan
