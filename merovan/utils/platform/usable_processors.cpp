/*
 * Asks the system which processors this process is bound to, and falls back to the machine's
 * count, then to 1, when that gives no answer.
 */
#include "merovan/utils/platform/usable_processors.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace merovan {

std::size_t UsableProcessors::count()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        if (const int n = CPU_COUNT(&set); n > 0)
            return static_cast<std::size_t>(n);
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        std::size_t n = 0;
        // Each step clears the lowest set bit, so a mask of binary 1011 gives 3.
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace merovan
