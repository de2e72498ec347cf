#include "bench/support/free_memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace merovan::bench {

void release_free_memory()
{
    // jemalloc (where the program is linked with it) keeps freed pages for a
    // while and answers to its own control call; glibc's allocator trims.
    using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
    if (auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"))) {
        constexpr const char* kPurgeEveryArena = "arena.4096.purge";  // 4096: MALLCTL_ARENAS_ALL
        mallctl(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
        return;
    }
    malloc_trim(0);
}

}  // namespace merovan::bench
