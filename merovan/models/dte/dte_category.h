#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "merovan/models/dte/dte_catalog_model.h"

namespace merovan {

// The four categories under which a business files its DTEs, each with the
// name of its PDF folder and the name of its table in a month file. Every
// list of categories keeps this order.
class DteCategory {
public:
    struct Info {
        std::string_view category_name;  // "PURCHASES": classification result, PDF folder
        std::string_view table_name;     // "_purchases": table of a month file
        bool purchase;
    };

    static constexpr std::string_view PURCHASES = "PURCHASES";
    static constexpr std::string_view OTHER_PURCHASES = "OTHER_PURCHASES";
    static constexpr std::string_view SALES_CONTRIBUTOR = "SALES_CONTRIBUTOR";
    static constexpr std::string_view CONSUMER_SALES = "CONSUMER_SALES";

    static constexpr std::string_view TABLE_PURCHASES = "_purchases";
    static constexpr std::string_view TABLE_OTHER_PURCHASES = "_other_purchases";
    static constexpr std::string_view TABLE_SALES_CONTRIBUTOR = "_sales_contributor";
    static constexpr std::string_view TABLE_CONSUMER_SALES = "_consumer_sales";

    static constexpr std::array<Info, 4> ALL = {{
        {PURCHASES, TABLE_PURCHASES, true},
        {OTHER_PURCHASES, TABLE_OTHER_PURCHASES, true},
        {SALES_CONTRIBUTOR, TABLE_SALES_CONTRIBUTOR, false},
        {CONSUMER_SALES, TABLE_CONSUMER_SALES, false},
    }};

    // The category of either form of its name; nothing for anything else.
    static const Info* find(std::string_view category_or_table);
    // CATEGORY_MAP: either form to the table name.
    static std::optional<std::string_view> table_name(std::string_view category_or_table);
    // CATEGORY_MAP_TO_UPPER_FORMAT (extended to accept either form): the category name.
    static std::optional<std::string_view> category_name(std::string_view category_or_table);
    // One of the four table names.
    static bool is_table(std::string_view name);
    // Either form of a purchase category's name.
    static bool is_purchase(std::string_view category_or_table)
    {
        return PURCHASES_CATEGORIES.contains(category_or_table);
    }
};

namespace dte_tables {
inline constexpr CodeEntry CATEGORY_MAP_ENTRIES[] = {
    {"PURCHASES", "_purchases"},
    {"OTHER_PURCHASES", "_other_purchases"},
    {"SALES_CONTRIBUTOR", "_sales_contributor"},
    {"CONSUMER_SALES", "_consumer_sales"},
    {"_purchases", "_purchases"},
    {"_other_purchases", "_other_purchases"},
    {"_sales_contributor", "_sales_contributor"},
    {"_consumer_sales", "_consumer_sales"},
};
inline constexpr CodeEntry CATEGORY_MAP_TO_UPPER_FORMAT_ENTRIES[] = {
    {"_purchases", "PURCHASES"},
    {"_other_purchases", "OTHER_PURCHASES"},
    {"_sales_contributor", "SALES_CONTRIBUTOR"},
    {"_consumer_sales", "CONSUMER_SALES"},
};
inline constexpr std::string_view CATEGORIES_NAMES[] = {"_purchases", "_other_purchases", "_sales_contributor",
                                                        "_consumer_sales"};
}  // namespace dte_tables

// Category name or table name to table name.
inline constexpr CodeTable CATEGORY_MAP{dte_tables::CATEGORY_MAP_ENTRIES};
// Table name to category name (the PDF folder).
inline constexpr CodeTable CATEGORY_MAP_TO_UPPER_FORMAT{dte_tables::CATEGORY_MAP_TO_UPPER_FORMAT_ENTRIES};
// The four table names.
inline constexpr CodeSet CATEGORIES{dte_tables::CATEGORIES_NAMES};

}  // namespace merovan
