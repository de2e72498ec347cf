#pragma once

#include <cstdio>
#include <cstdlib>

#include "merovan/utils/base/status.h"

namespace merovan::bench {

// A bench whose set-up or measured step failed would time nothing: it stops
// with the reason.
inline void require(const Status& status)
{
    if (status)
        return;
    std::fprintf(stderr, "bench step failed: %s %s\n", status.code().c_str(), status.message().c_str());
    std::abort();
}

// The same for the models' results that carry a value beside ok and message.
template <typename R>
    requires requires(const R& r) {
        r.ok;
        r.message;
    }
void require(const R& result)
{
    require(result.ok ? Status::success() : Status::failure("failed", result.message));
}

}  // namespace merovan::bench
