#pragma once

#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/utils/theme/theme_catalogue.h"

class QApplication;
class QWidget;

namespace merovan {

// The theme layer: each named theme is a palette plus a style sheet, and the
// style names of the views ("success", "danger.Outline.TButton",
// "inverse-primary", "info.Striped.Horizontal.TProgressbar", ...) select that
// theme's colours through the widget property "bootstyle". UI thread only.
class ThemeManager {
public:
    static constexpr const char* STYLE_PROPERTY = "bootstyle";

    // Every theme name in table order, or those of one type ("light" / "dark").
    static std::vector<std::string> available_themes(std::string_view type = {});
    // "light" / "dark"; nothing for an unknown name.
    static std::optional<std::string> theme_type(std::string_view name);
    // The theme's colours; nothing for an unknown name.
    static std::optional<ThemeColors> colors(std::string_view name);

    // Applies the theme to the whole application (and makes it current) or to
    // one widget and its children. An unknown name is logged and changes nothing.
    static bool apply_theme(QApplication& app, std::string_view name);
    static bool apply_theme(QWidget* widget, std::string_view name);
    // The theme last applied to the application ("litera" before any).
    static std::string current_theme();
    static ThemeColors current_colors();

    // Gives a widget a style name; the active theme draws it in that style's
    // colours. An empty name restores the plain look. A name that does not
    // parse is logged and changes nothing.
    static bool apply_style(QWidget* widget, std::string_view style_name);
    // The canonical style of a widget ("success-outline"), empty when plain.
    static QString style_of(const QWidget* widget);

    static QPalette palette(const ThemeColors& colors);
    static QString style_sheet(const ThemeColors& colors);
};

}  // namespace merovan
