#pragma once

#include <cstddef>

namespace merovan {

// How many processors this process may run its threads on: those of its
// processor affinity where the system has one (a process confined to one
// processor gains nothing from helper threads, it only pays for making
// them), else the machine's. Never 0.
class UsableProcessors {
public:
    static std::size_t count();
};

}  // namespace merovan
