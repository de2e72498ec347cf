#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "merovan/utils/base/clock.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The form of an encrypted value inside document stores: the JSON object
// {"version": "1.0", "method": ..., "encrypted_at": local time, "data": Base64
// of the blob}, members in this order. Only "data" is read back.
class EncryptedEnvelope {
public:
    static constexpr std::string_view VERSION = "1.0";

    static Json make(std::string_view blob, std::string_view method,
                     std::chrono::system_clock::time_point when = Clock::system().now());

    // A mapping with a "data" member counts as an envelope.
    static bool is_envelope(const Json& value);
    // The "data" member when it is a non-empty text, else nullptr.
    static const std::string* data_text(const Json& value);

    // Local time without zone: 2026-03-01T14:05:09.123456, the point and
    // fraction left out when the microsecond is 0.
    static std::string format_timestamp(std::chrono::system_clock::time_point when);
};

}  // namespace merovan
