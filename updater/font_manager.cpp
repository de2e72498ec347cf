/*
 * Turns a size name into a point size and builds fonts of one family from it; both getters use the
 * same lookup, so they agree on the size.
 */
#include "font_manager.h"

#include <map>

namespace updater {

FontManager::FontManager(QString family, int base_size) : family_(std::move(family)), base_size_(base_size) {}

int FontManager::size_of(const std::string& size_name) const
{
    static const std::map<std::string, int> sizes = {
        {"small", 9}, {"normal", 11}, {"medium", 13}, {"large", 14}, {"xlarge", 16}};
    const auto it = sizes.find(size_name);
    // Names are case-sensitive: "Large" gets the base size, not 14.
    return it == sizes.end() ? base_size_ : it->second;
}

std::tuple<QString, int, std::string> FontManager::get_font_tuple(const std::string& size_name,
                                                                  const std::string& weight) const
{
    return {family_, size_of(size_name), weight};
}

QFont FontManager::get_font(const std::string& size_name, const std::string& weight) const
{
    QFont font(family_);
    font.setPointSize(size_of(size_name));
    // Text other than exactly "bold" gives the normal weight.
    font.setBold(weight == "bold");
    return font;
}

}  // namespace updater
