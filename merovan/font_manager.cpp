/*
 * Turns a size name, weight, style and family into a QFont, building each distinct combination
 * once and then serving copies from cache_. Names are checked against the small constant tables,
 * and an unknown one ends in a std::invalid_argument that lists the allowed names. The base family
 * and size feed each lookup, so both update methods drop the cache.
 */
#include "merovan/font_manager.h"

#include <QStringList>

#include <array>
#include <stdexcept>
#include <string>

namespace merovan {

namespace {

struct NamedSize {
    std::string_view name;
    double factor;
};
constexpr std::array<NamedSize, 7> SIZES = {{
    {"tiny", 0.75},
    {"small", 0.85},
    {"normal", 1.0},
    {"medium", 1.18},
    {"large", 1.36},
    {"xlarge", 1.63},
    {"xxlarge", 2.0},
}};
constexpr std::array<std::string_view, 2> WEIGHTS = {"normal", "bold"};
constexpr std::array<std::string_view, 2> STYLES = {"normal", "italic"};

// name_of lets one template serve both table kinds: SIZES holds structs and passes size_name,
// while WEIGHTS and STYLES hold bare names and pass plain_name.
template <std::size_t N, typename Name>
[[noreturn]] void invalid(const char* what, std::string_view value, const std::array<Name, N>& allowed,
                          std::string_view (*name_of)(const Name&))
{
    std::string message = "Invalid ";
    message.append(what).append(" '").append(value).append("'. Must be one of [");
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            message.append(", ");
        message.append("'").append(name_of(allowed[i])).append("'");
    }
    message.append("]");
    throw std::invalid_argument(message);
}

std::string_view size_name(const NamedSize& s)
{
    return s.name;
}
std::string_view plain_name(const std::string_view& s)
{
    return s;
}

const NamedSize* find_size(std::string_view size)
{
    for (const auto& s : SIZES)
        if (s.name == size)
            return &s;
    return nullptr;
}

}  // namespace

FontManager::FontManager(QString base_family, int base_size)
    : base_family_(std::move(base_family)), base_size_(base_size)
{
}

int FontManager::points_for(int base_size, std::string_view size)
{
    const NamedSize* s = find_size(size);
    if (!s)
        invalid("size", size, SIZES, &size_name);
    // The cast cuts the fraction off and does not round: base 11 with "medium" is 12.98 and gives
    // 12, "tiny" is 8.25 and gives 8.
    return static_cast<int>(base_size * s->factor);
}

QFont FontManager::get_font(std::string_view size, std::string_view weight, std::string_view style, bool underline,
                            const std::optional<QString>& family)
{
    const int points = points_for(base_size_, size);
    if (weight != WEIGHTS[0] && weight != WEIGHTS[1])
        invalid("weight", weight, WEIGHTS, &plain_name);
    if (style != STYLES[0] && style != STYLES[1])
        invalid("style", style, STYLES, &plain_name);

    const bool bold = weight == "bold";
    const bool italic = style == "italic";
    // The key holds the resolved family, so a call without one and a call that names the base
    // family share an entry.
    Key key{family.value_or(base_family_), points, bold, italic, underline};
    if (auto it = cache_.find(key); it != cache_.end())
        return it->second;

    QFont font(std::get<0>(key));
    // Qt accepts only point sizes above zero. Base 1 with "tiny" comes to 0 points and is set as
    // 1; the key keeps the 0.
    font.setPointSize(points > 0 ? points : 1);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    font.setUnderline(underline);
    cache_.emplace(std::move(key), font);
    return font;
}

FontManager::FontTuple FontManager::get_font_tuple(std::string_view size, std::string_view weight,
                                                   std::string_view style, bool underline,
                                                   const std::optional<QString>& family) const
{
    // Points are passed on as computed, without the lower limit of 1 that get_font applies.
    FontTuple tuple{family.value_or(base_family_), points_for(base_size_, size), {}};
    QStringList modifiers;
    if (weight == "bold")
        modifiers << QStringLiteral("bold");
    if (style == "italic")
        modifiers << QStringLiteral("italic");
    if (underline)
        modifiers << QStringLiteral("underline");
    tuple.modifiers = modifiers.join(QLatin1Char(' '));
    return tuple;
}

void FontManager::update_base_size(int points)
{
    base_size_ = points;
    cache_.clear();
}

void FontManager::update_base_family(const QString& family)
{
    base_family_ = family;
    cache_.clear();
}

}  // namespace merovan
