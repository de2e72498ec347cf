#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merovan {

// Fills the placeholders of catalogue texts: named ones ("{version}"),
// positional ones ("{}" in order, or "{0}"), "{{" and "}}" for braces, and the
// thousands format "{count:,}". A text that does not format (a placeholder
// without a value, an unknown format, a stray brace) is shown as it is.
class TextFormatUtils {
public:
    using NamedValues = std::vector<std::pair<std::string, std::string>>;

    static std::optional<std::string> try_format(std::string_view text, const NamedValues& named,
                                                 const std::vector<std::string>& positional = {});
    static std::string format(std::string_view text, const NamedValues& named,
                              const std::vector<std::string>& positional = {});
    static std::string format_positional(std::string_view text, const std::vector<std::string>& positional)
    {
        return format(text, {}, positional);
    }

    // "1234567" -> "1,234,567"; "-1234.5" -> "-1,234.5"; nothing for non-numbers.
    static std::optional<std::string> group_thousands(std::string_view number);
};

}  // namespace merovan
