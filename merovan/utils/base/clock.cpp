/*
 * Supplies the real clock as one stateless object, built on the first system() call and shared by
 * reference from then on.
 */
#include "merovan/utils/base/clock.h"

namespace merovan {

namespace {
class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
    steady_time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace merovan
