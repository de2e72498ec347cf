#include "merovan/utils/base/text_format_utils.h"

#include <algorithm>

namespace merovan {

std::optional<std::string> TextFormatUtils::group_thousands(std::string_view number)
{
    std::string_view sign;
    if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
        sign = number.substr(0, 1);
        number.remove_prefix(1);
    }
    const auto point = number.find('.');
    std::string_view whole = number.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point);
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || (!fraction.empty() && !digits(fraction.substr(1))))
        return std::nullopt;
    std::string out(sign);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(whole[i]);
    }
    out.append(fraction);
    return out;
}

std::optional<std::string> TextFormatUtils::try_format(std::string_view text, const NamedValues& named,
                                                       const std::vector<std::string>& positional)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t next_auto = 0;
    bool used_auto = false, used_index = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out.push_back('}');
                ++i;
                continue;
            }
            return std::nullopt;
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        const auto close = text.find('}', i + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view field = text.substr(i + 1, close - i - 1);
        std::string_view style;
        if (const auto colon = field.find(':'); colon != std::string_view::npos) {
            style = field.substr(colon + 1);
            field = field.substr(0, colon);
        }
        if (field.find('{') != std::string_view::npos)
            return std::nullopt;
        const std::string* value = nullptr;
        if (field.empty()) {
            if (used_index || next_auto >= positional.size())
                return std::nullopt;
            used_auto = true;
            value = &positional[next_auto++];
        } else if (std::all_of(field.begin(), field.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            const std::size_t index = std::stoul(std::string(field));
            if (used_auto || index >= positional.size())
                return std::nullopt;
            used_index = true;
            value = &positional[index];
        } else {
            for (const auto& [name, v] : named)
                if (name == field) {
                    value = &v;
                    break;
                }
            if (!value)
                return std::nullopt;
        }
        if (style.empty()) {
            out.append(*value);
        } else if (style == ",") {
            auto grouped = group_thousands(*value);
            if (!grouped)
                return std::nullopt;
            out.append(*grouped);
        } else {
            return std::nullopt;
        }
        i = close;
    }
    return out;
}

std::string TextFormatUtils::format(std::string_view text, const NamedValues& named,
                                    const std::vector<std::string>& positional)
{
    auto formatted = try_format(text, named, positional);
    return formatted ? *formatted : std::string(text);
}

}  // namespace merovan
