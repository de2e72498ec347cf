#pragma once

#include <QColor>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// The sixteen colours of one named theme.
struct ThemeColors {
    QColor primary, secondary, success, info, warning, danger, light, dark;
    QColor bg, fg, selectbg, selectfg, border, inputfg, inputbg, active;

    // The member names, in the order of the themes file.
    static const std::array<std::string_view, 16>& KEYS();

    // A colour by member name; nothing for an unknown name.
    std::optional<QColor> get(std::string_view key) const;

    // The text colour that reads on a surface of the named style colour:
    // dark on "light", light on "dark", the selection text colour otherwise.
    QColor foreground_for(std::string_view color_name) const;
};

struct ThemeDefinition {
    std::string name;
    std::string type;  // "light" or "dark"
    ThemeColors colors;
};

// The table of named themes (compiled in from themes.json). Widget-free, so
// colour rules are testable without a window.
class ThemeCatalogue {
public:
    static constexpr std::string_view DEFAULT_THEME = "litera";

    // The built-in table, parsed once.
    static const ThemeCatalogue& builtin();

    // {"themes": {NAME: {"type": ..., "colors": {KEY: "#rrggbb", ...}}}}; every
    // theme must carry all sixteen colours. Nothing (and the reason) otherwise.
    static std::optional<ThemeCatalogue> from_json(std::string_view text, std::string* error = nullptr);

    const std::vector<ThemeDefinition>& themes() const { return themes_; }
    // All names in table order, or those of one type ("light" / "dark").
    std::vector<std::string> names(std::string_view type = {}) const;
    const ThemeDefinition* find(std::string_view name) const;

private:
    std::vector<ThemeDefinition> themes_;
};

// a * alpha + b * (1 - alpha), channel by channel.
QColor mix_colors(const QColor& a, const QColor& b, double alpha);

}  // namespace merovan
