#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// Dotted version numbers ("1.0", "1.0.0.9.4"): at least two groups of
// digits, compared group by group as whole numbers.
class VersionUtils {
public:
    using Version = std::vector<std::uint64_t>;

    // The groups of a version text (surrounding blanks ignored, leading
    // zeros allowed); 0.0.0.0 with a warning for anything else.
    static Version parse_version(std::string_view text);
    static Version parse_version(const std::string& text) { return parse_version(std::string_view(text)); }
    static Version parse_version(const char* text) { return parse_version(std::string_view(text ? text : "")); }
    // The same for a decoded value: anything but text gives 0.0.0.0.
    static Version parse_version(const Json& value);

    // True only when remote is greater: the first differing group decides,
    // and a prefix is older than the longer version.
    static bool is_strictly_newer(std::string_view remote, std::string_view local);
    static bool is_strictly_newer(const Version& remote, const Version& local);
};

}  // namespace merovan
