#pragma once

#include <chrono>

namespace merovan {

// The program's one source of the current time, so tests can fix it.
class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;

    // The real clock of the process.
    static const Clock& system();
};

}  // namespace merovan
