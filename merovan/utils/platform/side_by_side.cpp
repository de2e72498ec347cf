#include "merovan/utils/platform/side_by_side.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "merovan/utils/platform/usable_processors.h"

namespace merovan {

void SideBySide::run(std::size_t count, std::size_t max_threads, std::size_t per_thread,
                     const std::function<void(std::size_t)>& fn)
{
    per_thread = std::max<std::size_t>(per_thread, 1);
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>({UsableProcessors::count(), max_threads, (count + per_thread - 1) / per_thread}));
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < count; i += step)
            fn(i);
    };
    // Not registry workers: fork-join helpers, joined below before the function returns.
    std::vector<std::thread> pool;
    std::size_t started = 1;
    try {
        for (; started < threads; ++started)
            pool.emplace_back(work, started, threads);
    } catch (const std::system_error&) {
        // No helper to be had: the rest is done here.
    }
    work(0, threads);
    for (std::size_t t = started; t < threads; ++t)
        work(t, threads);
    for (std::thread& t : pool)
        t.join();
}

}  // namespace merovan
