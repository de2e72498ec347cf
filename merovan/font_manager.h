#pragma once

#include <QFont>
#include <QString>

#include <map>
#include <optional>
#include <string_view>
#include <tuple>

namespace merovan {

// Every font of the program, built from one base family and size and a small
// vocabulary of named sizes ("tiny" .. "xxlarge"), weights ("normal",
// "bold") and styles ("normal", "italic"). UI thread only.
class FontManager {
public:
    explicit FontManager(QString base_family = QStringLiteral("Segoe UI"), int base_size = 11);

    // One font per (family, points, weight, style, underline), cached until
    // the base family or size changes. Throws std::invalid_argument naming
    // the allowed names for an unknown size, weight or style.
    QFont get_font(std::string_view size = "normal", std::string_view weight = "normal",
                   std::string_view style = "normal", bool underline = false,
                   const std::optional<QString>& family = std::nullopt);

    // (family, points) and, when there is any, the modifiers "bold", "italic",
    // "underline" in this order joined by blanks. Only the size is checked; an
    // unknown weight or style adds no modifier.
    struct FontTuple {
        QString family;
        int points = 0;
        QString modifiers;  // empty: none
        friend bool operator==(const FontTuple&, const FontTuple&) = default;
    };
    FontTuple get_font_tuple(std::string_view size = "normal", std::string_view weight = "normal",
                             std::string_view style = "normal", bool underline = false,
                             const std::optional<QString>& family = std::nullopt) const;

    QString get_base_family() const { return base_family_; }
    int get_base_size() const { return base_size_; }

    QFont get_title_font(bool underline = true) { return get_font("xlarge", "bold", "normal", underline); }
    QFont get_heading_font() { return get_font("medium", "bold"); }
    QFont get_body_font() { return get_font("normal", "normal"); }
    QFont get_small_font() { return get_font("small", "normal"); }
    QFont get_label_font() { return get_font("normal", "bold"); }
    QFont get_link_font() { return get_font("small", "normal", "normal", true); }
    // Menu bars and their menus: the body font.
    QFont get_menu_font() { return get_body_font(); }

    void update_base_size(int points);
    void update_base_family(const QString& family);

    // Points of a named size at a base size: the integer part of base x factor.
    static int points_for(int base_size, std::string_view size);
    std::size_t cache_size() const { return cache_.size(); }

private:
    using Key = std::tuple<QString, int, bool, bool, bool>;  // family, points, bold, italic, underline
    QString base_family_;
    int base_size_;
    std::map<Key, QFont> cache_;
};

}  // namespace merovan
