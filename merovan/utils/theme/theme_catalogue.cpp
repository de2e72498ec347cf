#include "merovan/utils/theme/theme_catalogue.h"

#include <QLoggingCategory>

#include <cmath>

#include "merovan/utils/base/json_utils.h"

Q_LOGGING_CATEGORY(lcThemeCatalogue, "theme_catalogue")

namespace merovan::embedded {
extern const std::string_view themes_catalogue;
}

namespace merovan {

namespace {

using Member = QColor ThemeColors::*;

constexpr std::array<Member, 16> MEMBERS = {
    &ThemeColors::primary, &ThemeColors::secondary, &ThemeColors::success,  &ThemeColors::info,
    &ThemeColors::warning, &ThemeColors::danger,    &ThemeColors::light,    &ThemeColors::dark,
    &ThemeColors::bg,      &ThemeColors::fg,        &ThemeColors::selectbg, &ThemeColors::selectfg,
    &ThemeColors::border,  &ThemeColors::inputfg,   &ThemeColors::inputbg,  &ThemeColors::active,
};

}  // namespace

const std::array<std::string_view, 16>& ThemeColors::KEYS()
{
    static constexpr std::array<std::string_view, 16> keys = {
        "primary", "secondary", "success",  "info",     "warning", "danger",  "light",   "dark",
        "bg",      "fg",        "selectbg", "selectfg", "border",  "inputfg", "inputbg", "active",
    };
    return keys;
}

std::optional<QColor> ThemeColors::get(std::string_view key) const
{
    const auto& keys = KEYS();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return this->*MEMBERS[i];
    return std::nullopt;
}

QColor ThemeColors::foreground_for(std::string_view color_name) const
{
    if (color_name == "light")
        return dark;
    if (color_name == "dark")
        return light;
    return selectfg;
}

const ThemeCatalogue& ThemeCatalogue::builtin()
{
    static const ThemeCatalogue catalogue = [] {
        std::string error;
        auto parsed = from_json(embedded::themes_catalogue, &error);
        if (!parsed) {
            // The table is compiled in; this only happens with a broken build.
            qCCritical(lcThemeCatalogue) << "Built-in theme table is invalid:" << error.c_str();
            return ThemeCatalogue();
        }
        return std::move(*parsed);
    }();
    return catalogue;
}

std::optional<ThemeCatalogue> ThemeCatalogue::from_json(std::string_view text, std::string* error)
{
    auto fail = [error](std::string why) -> std::optional<ThemeCatalogue> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::string parse_error;
    const auto root = JsonUtils::parse(text, &parse_error);
    if (!root)
        return fail("not JSON: " + parse_error);
    const Json* themes = root->is_object() ? JsonUtils::find(*root, "themes") : nullptr;
    if (!themes || !themes->is_object())
        return fail("no \"themes\" object");

    ThemeCatalogue catalogue;
    for (const auto& [name, entry] : themes->items()) {
        if (!entry.is_object())
            return fail("theme " + name + " is not an object");
        ThemeDefinition def;
        def.name = name;
        def.type = JsonUtils::get_string(entry, "type");
        if (def.type != "light" && def.type != "dark")
            return fail("theme " + name + " has no type light or dark");
        const Json* colors = JsonUtils::find(entry, "colors");
        if (!colors || !colors->is_object())
            return fail("theme " + name + " has no colours");
        const auto& keys = ThemeColors::KEYS();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string value = JsonUtils::get_string(*colors, keys[i]);
            const QColor color = QColor(QString::fromStdString(value));
            if (value.size() != 7 || value[0] != '#' || !color.isValid())
                return fail("theme " + name + " colour " + std::string(keys[i]) + " is not #rrggbb");
            def.colors.*MEMBERS[i] = color;
        }
        catalogue.themes_.push_back(std::move(def));
    }
    return catalogue;
}

std::vector<std::string> ThemeCatalogue::names(std::string_view type) const
{
    std::vector<std::string> out;
    for (const auto& theme : themes_)
        if (type.empty() || theme.type == type)
            out.push_back(theme.name);
    return out;
}

const ThemeDefinition* ThemeCatalogue::find(std::string_view name) const
{
    for (const auto& theme : themes_)
        if (theme.name == name)
            return &theme;
    return nullptr;
}

QColor mix_colors(const QColor& a, const QColor& b, double alpha)
{
    auto channel = [alpha](int x, int y) { return static_cast<int>(std::lround(x * alpha + y * (1.0 - alpha))); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

}  // namespace merovan
