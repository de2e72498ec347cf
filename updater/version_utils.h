#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Dotted whole numbers compared part by part, the shorter of two versions
// that begin alike being the older ("1.0.0" < "1.0.0.0").
class VersionUtils {
public:
    using Version = std::vector<std::uint64_t>;

    // The whole numbers read from the left up to the first part that is not
    // one; (0, 0, 0, 0) for a value that is not text, blank text, or text
    // whose first part is not a number. Parts too large to hold saturate.
    static Version parse_version(const nlohmann::ordered_json& value);
    static Version parse_version(std::string_view text);
    static Version parse_version(const std::string& text) { return parse_version(std::string_view(text)); }
    static Version parse_version(const char* text) { return parse_version(std::string_view(text)); }

    // True when a is newer than b.
    static bool is_newer(const Version& a, const Version& b);
    static bool is_newer(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
};

}  // namespace updater
