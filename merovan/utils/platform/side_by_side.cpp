#include "merovan/utils/platform/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "merovan/utils/platform/usable_processors.h"

namespace merovan {

void SideBySide::run(std::size_t count, std::size_t max_threads, std::size_t per_thread,
                     const std::function<void(std::size_t)>& fn, const std::function<void()>& alongside)
{
    per_thread = std::max<std::size_t>(per_thread, 1);
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>({UsableProcessors::count(), max_threads, (count + per_thread - 1) / per_thread}));
    // Items are taken in turn, so a thread held up (this one by alongside)
    // leaves its share to the others.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            fn(i);
    };
    // Not registry workers: fork-join helpers, joined below before the function returns.
    std::vector<std::thread> pool;
    try {
        for (std::size_t started = 1; started < threads; ++started)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // No more helpers to be had: the rest is done here.
    }
    std::exception_ptr failed;
    if (alongside) {
        try {
            alongside();
        } catch (...) {
            failed = std::current_exception();
        }
    }
    work();
    for (std::thread& t : pool)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace merovan
