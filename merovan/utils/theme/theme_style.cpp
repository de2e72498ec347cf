#include "merovan/utils/theme/theme_style.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

bool is_style_class(std::string_view token)
{
    if (token == "Treeview" || token == "Toolbutton")
        return true;
    return token.size() > 1 && token[0] == 'T' && std::isupper(static_cast<unsigned char>(token[1]));
}

std::vector<std::string_view> split_tokens(std::string_view name)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.' || name[i] == '-' || name[i] == ' ') {
            if (i > start)
                tokens.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

}  // namespace

std::optional<ThemeStyle> ThemeStyle::parse(std::string_view name)
{
    const auto tokens = split_tokens(name);
    if (tokens.empty())
        return std::nullopt;
    ThemeStyle style;
    bool has_variant = false;
    for (std::string_view token : tokens) {
        if (is_style_class(token)) {
            if (!style.widget_class_.empty())
                return std::nullopt;
            style.widget_class_ = std::string(token);
            continue;
        }
        const std::string word = Utf8Utils::ascii_lowered(token);
        if (std::find(COLORS.begin(), COLORS.end(), word) != COLORS.end()) {
            if (!style.color_.empty())
                return std::nullopt;
            style.color_ = word;
            continue;
        }
        std::optional<Variant> variant;
        if (word == "outline")
            variant = Variant::Outline;
        else if (word == "inverse")
            variant = Variant::Inverse;
        else if (word == "link")
            variant = Variant::Link;
        else if (word == "striped")
            variant = Variant::Striped;
        if (variant) {
            if (has_variant)
                return std::nullopt;
            style.variant_ = *variant;
            has_variant = true;
            continue;
        }
        if (word == "horizontal" || word == "vertical")
            continue;
        return std::nullopt;
    }
    if (style.color_.empty() && has_variant && style.variant_ != Variant::Inverse)
        style.color_ = "primary";
    return style;
}

std::string_view ThemeStyle::variant_name(Variant variant)
{
    switch (variant) {
        case Variant::Solid:
            return "";
        case Variant::Outline:
            return "outline";
        case Variant::Inverse:
            return "inverse";
        case Variant::Link:
            return "link";
        case Variant::Striped:
            return "striped";
    }
    return "";
}

std::string ThemeStyle::property_value() const
{
    const std::string_view variant = variant_name(variant_);
    if (color_.empty())
        return std::string(variant);
    if (variant.empty())
        return color_;
    return color_ + "-" + std::string(variant);
}

ThemeStyle::Colors ThemeStyle::resolve(const ThemeColors& theme, Target target) const
{
    // The default style (no colour) draws like the theme's plain widgets:
    // primary for buttons and accents, the text colours for the rest.
    const std::string_view name = color_.empty() ? std::string_view("primary") : std::string_view(color_);
    const QColor color = *theme.get(name);
    const QColor on_color = theme.foreground_for(name);
    Colors out;
    switch (target) {
        case Target::Button:
            out.border = color;
            out.pressed_background = mix_colors(color, theme.bg, 0.80);
            if (variant_ == Variant::Outline) {
                out.foreground = color;
                out.hover_background = color;
                out.hover_foreground = on_color;
            } else if (variant_ == Variant::Link) {
                out.foreground = color;
                out.border = QColor();
                out.hover_foreground = theme.info;
                out.pressed_background = QColor();
            } else {
                out.background = color;
                out.foreground = on_color;
                out.hover_background = mix_colors(color, theme.bg, 0.90);
                out.hover_foreground = on_color;
            }
            break;
        case Target::Label:
            if (variant_ == Variant::Inverse) {
                out.background = color_.empty() ? theme.fg : color;
                out.foreground = color_.empty() ? theme.bg : on_color;
            } else {
                out.foreground = color_.empty() ? theme.fg : color;
            }
            break;
        case Target::Container:
            if (variant_ == Variant::Inverse && color_.empty()) {
                out.background = theme.fg;
                out.foreground = theme.bg;
            } else if (!color_.empty()) {
                out.background = color;
                out.foreground = on_color;
            }
            break;
        case Target::Progress:
            // A trough a shade off the input background reads on light and dark themes.
            out.background = mix_colors(theme.fg, theme.inputbg, 0.12);
            out.accent = color;
            if (variant_ == Variant::Striped)
                out.stripe = mix_colors(color, QColor(Qt::white), 0.75);
            break;
        case Target::Input:
            out.background = theme.inputbg;
            out.foreground = theme.inputfg;
            out.border = color_.empty() ? theme.border : color;
            out.accent = color;
            break;
        case Target::View:
            out.background = theme.inputbg;
            out.foreground = theme.inputfg;
            out.accent = color;
            out.accent_foreground = on_color;
            break;
    }
    return out;
}

}  // namespace merovan
