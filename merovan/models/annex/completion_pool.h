#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace merovan {

// Runs a batch of calls on a bounded number of threads and hands each result
// to the calling thread as it completes, so whatever the results fill is
// touched by the caller alone. The threads live for one run and are joined
// before it returns. A call that throws gives no result.
template <typename R>
class CompletionPool {
public:
    using Task = std::function<R()>;

    static void run(std::vector<Task> tasks, std::size_t workers, const std::function<void(R)>& on_result)
    {
        if (tasks.empty())
            return;
        workers = std::max<std::size_t>(1, std::min(workers, tasks.size()));
        struct Shared {
            std::mutex mutex;
            std::condition_variable ready;
            std::deque<std::optional<R>> done;
        } shared;
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= tasks.size())
                    return;
                std::optional<R> result;
                try {
                    result.emplace(tasks[i]());
                } catch (...) {
                }
                {
                    std::lock_guard lock(shared.mutex);
                    shared.done.push_back(std::move(result));
                }
                shared.ready.notify_one();
            }
        };
        // Not registry workers: fork-join helpers, joined below before run returns.
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t t = 0; t < workers; ++t)
            threads.emplace_back(work);
        for (std::size_t received = 0; received < tasks.size(); ++received) {
            std::optional<R> result;
            {
                std::unique_lock lock(shared.mutex);
                shared.ready.wait(lock, [&] { return !shared.done.empty(); });
                result = std::move(shared.done.front());
                shared.done.pop_front();
            }
            if (result && on_result)
                on_result(std::move(*result));
        }
        for (std::thread& t : threads)
            t.join();
    }
};

}  // namespace merovan
