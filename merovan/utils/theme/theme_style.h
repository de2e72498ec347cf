#pragma once

#include <QColor>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/theme/theme_catalogue.h"

namespace merovan {

// A style name of the views, read in either spelling the program uses:
// the dashed form ("success", "danger-outline", "inverse-primary",
// "secondary-link", "info-striped") or the style-class form
// ("success.TButton", "danger.Outline.TButton", "primary.Inverse.TLabel",
// "info.Striped.Horizontal.TProgressbar"). Tokens may come in any order and
// any letter case; "horizontal" and "vertical" are ignored.
class ThemeStyle {
public:
    enum class Variant { Solid, Outline, Inverse, Link, Striped };
    // What a style is drawn on; the same name colours each kind its own way.
    enum class Target { Button, Label, Container, Progress, Input, View };

    static constexpr std::array<std::string_view, 8> COLORS = {
        "primary", "secondary", "success", "info", "warning", "danger", "light", "dark",
    };

    // Nothing for an empty name or one with an unknown token.
    static std::optional<ThemeStyle> parse(std::string_view name);

    // "" when no colour was named: a plain inverse style; every other
    // variant without a colour takes "primary".
    const std::string& color() const { return color_; }
    Variant variant() const { return variant_; }
    // The style class as written ("TButton", "Treeview"), empty when none.
    const std::string& widget_class() const { return widget_class_; }

    // The canonical dashed form: "success", "danger-outline",
    // "primary-inverse", "inverse"; empty for the default style.
    std::string property_value() const;

    static std::string_view variant_name(Variant variant);

    struct Colors {
        QColor background;  // invalid: transparent / inherited
        QColor foreground;
        QColor border;
        QColor hover_background;  // buttons
        QColor hover_foreground;
        QColor pressed_background;
        QColor accent;  // progress chunk, input focus, view selection and header
        QColor accent_foreground;
        QColor stripe;  // second colour of a striped bar
    };
    // The colours of this style on a target in a theme.
    Colors resolve(const ThemeColors& theme, Target target) const;

private:
    std::string color_;
    Variant variant_ = Variant::Solid;
    std::string widget_class_;
};

}  // namespace merovan
