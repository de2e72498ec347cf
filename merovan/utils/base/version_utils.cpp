#include "merovan/utils/base/version_utils.h"
#include "merovan/utils/base/qt_text_utils.h"
#include "merovan/utils/base/utf8_utils.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <charconv>

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "version_utils")

const VersionUtils::Version ZERO{0, 0, 0, 0};

constexpr auto q = &QtTextUtils::from_utf8;

// Digits, then one or more groups of a dot and digits.
bool well_formed(std::string_view s)
{
    std::size_t groups = 0;
    std::size_t i = 0;
    // The bound includes s.size() so that a closing point is caught: after "1." one more pass
    // finds no digits and fails.
    while (i <= s.size()) {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == start)
            return false;
        ++groups;
        if (i == s.size())
            break;
        if (s[i] != '.')
            return false;
        ++i;
    }
    return groups >= 2;
}

}  // namespace

VersionUtils::Version VersionUtils::parse_version(std::string_view text)
{
    const std::string_view s = Utf8Utils::ascii_trimmed(text);
    if (s.empty()) {
        qCWarning(lc) << "Empty version string provided";
        return ZERO;
    }
    if (!well_formed(s)) {
        qCWarning(lc).noquote() << "Invalid version format: " + q(s) +
                                       " Expected numeric components separated by dots.";
        return ZERO;
    }
    Version out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        // Without a further point, find gives npos and the minimum turns it into the end of the
        // text, which makes the last group end there.
        const std::size_t dot = std::min(s.find('.', pos), s.size());
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(s.data() + pos, s.data() + dot, value);
        // A group above 2^64 - 1 is out of range and rejects the whole version.
        if (ec != std::errc() || end != s.data() + dot) {
            qCWarning(lc).noquote() << "Failed to parse version " + q(s) + ": a component is out of range";
            return ZERO;
        }
        out.push_back(value);
        // After the last group this is s.size() + 1, which ends the loop.
        pos = dot + 1;
    }
    return out;
}

VersionUtils::Version VersionUtils::parse_version(const Json& value)
{
    if (!value.is_string()) {
        qCWarning(lc).noquote() << "Version value is not a string: " + QString::fromStdString(value.dump());
        return ZERO;
    }
    return parse_version(std::string_view(value.get_ref<const std::string&>()));
}

bool VersionUtils::is_strictly_newer(const Version& remote, const Version& local)
{
    // The arguments are swapped on purpose: remote is newer when local sorts before it. Equal
    // lists give false, and "1.0" sorts before "1.0.0".
    return std::lexicographical_compare(local.begin(), local.end(), remote.begin(), remote.end());
}

bool VersionUtils::is_strictly_newer(std::string_view remote, std::string_view local)
{
    // Any exception, such as a failed allocation, counts as "not newer".
    try {
        return is_strictly_newer(parse_version(remote), parse_version(local));
    } catch (...) {
        return false;
    }
}

}  // namespace merovan
