#include "merovan/models/dte/dte_category.h"

namespace merovan {

const DteCategory::Info* DteCategory::find(std::string_view category_or_table)
{
    for (const Info& info : ALL)
        if (info.category_name == category_or_table || info.table_name == category_or_table)
            return &info;
    return nullptr;
}

std::optional<std::string_view> DteCategory::table_name(std::string_view category_or_table)
{
    const Info* info = find(category_or_table);
    return info ? std::optional<std::string_view>(info->table_name) : std::nullopt;
}

std::optional<std::string_view> DteCategory::category_name(std::string_view category_or_table)
{
    const Info* info = find(category_or_table);
    return info ? std::optional<std::string_view>(info->category_name) : std::nullopt;
}

bool DteCategory::is_table(std::string_view name)
{
    return CATEGORIES.contains(name);
}

}  // namespace merovan
