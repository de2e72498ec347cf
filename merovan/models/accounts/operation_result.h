#pragma once

#include <string>

namespace merovan {

// The answer of a store operation that the windows show: a success flag and
// the catalogue text (or composed text) to show.
struct OperationResult {
    bool ok = false;
    std::string message;
    explicit operator bool() const { return ok; }
};

}  // namespace merovan
