#pragma once

#include <chrono>

namespace merovan {

// The program's one source of the current time, so tests can fix it: the
// wall clock for timestamps, dates and expiries, and a monotonic reading for
// pauses and durations (a wall clock set back must not stretch a wait).
class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    using steady_time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual steady_time_point steady_now() const = 0;

    // The real clock of the process.
    static const Clock& system();
};

}  // namespace merovan
