#pragma once

#include <cstddef>
#include <functional>

namespace merovan {

// Runs fn(0) ... fn(count - 1) on a few threads and returns once every call
// has: a fork-join for work whose items are independent (each call has its
// item alone). Threads are made only where more than one processor is
// usable and each has at least per_thread items; without a thread to be
// had, the calls run here. fn must not throw.
//
// alongside, when given, runs here first while the helpers start on the
// items (it must touch nothing the items do); this thread then takes what
// items are left. What it throws is raised once every call has run.
class SideBySide {
public:
    static void run(std::size_t count, std::size_t max_threads, std::size_t per_thread,
                    const std::function<void(std::size_t)>& fn, const std::function<void()>& alongside = {});
};

}  // namespace merovan
