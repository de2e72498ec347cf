/*
 * Turns dotted version texts into lists of numbers and compares them. The JSON overloads pass
 * through the text parser, and since unusable input becomes a list of zeros, a comparison needs no
 * error path.
 */
#include "version_utils.h"

#include <algorithm>
#include <limits>

namespace updater {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

const VersionUtils::Version ZERO{0, 0, 0, 0};

}  // namespace

VersionUtils::Version VersionUtils::parse_version(const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return ZERO;
    return parse_version(std::string_view(value.get_ref<const std::string&>()));
}

VersionUtils::Version VersionUtils::parse_version(std::string_view text)
{
    text = trimmed(text);
    Version parts;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // The parts read so far are kept: "1.2-beta.3" gives (1), because "2-beta" is not all
        // digits.
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            break;
        std::uint64_t number = 0;
        for (char c : part) {
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // The test runs before multiplying, so the product cannot wrap around. A part that has
            // reached the maximum stays there for its remaining digits.
            number = number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                         ? std::numeric_limits<std::uint64_t>::max()
                         : number * 10 + digit;
        }
        parts.push_back(number);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return parts.empty() ? ZERO : parts;
}

bool VersionUtils::is_newer(const Version& a, const Version& b)
{
    // b goes first because a is newer exactly when b sorts before it: 1.10.0 is newer than 1.9.9,
    // since 10 exceeds 9.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

bool VersionUtils::is_newer(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b)
{
    return is_newer(parse_version(a), parse_version(b));
}

}  // namespace updater
