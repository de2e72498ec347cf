#pragma once

#include <string>
#include <utility>

namespace merovan {

// Outcome of a store operation: success, or failure with a reason.
struct StoreStatus {
    bool ok = true;
    std::string error;
    bool changed = true;  // a successful change that left the data as it was need not be written

    static StoreStatus success() { return {}; }
    static StoreStatus unchanged() { return StoreStatus{true, {}, false}; }
    static StoreStatus failure(std::string reason) { return StoreStatus{false, std::move(reason), false}; }
    explicit operator bool() const { return ok; }
};

}  // namespace merovan
