#pragma once

#include <utility>

namespace merovan {

// The user's DTE processing settings ("dte_processing" of the user record)
// that the status query reads.
struct DteProcessingSettings {
    // The seconds to wait between two status queries, drawn from this range
    // ("query_interval_range"), written for a user who has none at login.
    static constexpr std::pair<int, int> DEFAULT_QUERY_INTERVAL_RANGE{5, 10};
};

}  // namespace merovan
