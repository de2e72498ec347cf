#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "merovan/utils/base/decimal.h"
#include "merovan/models/dte/dte_table_columns.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// One value of a DTE table row: a text, or a two-place amount (positions 7 to 15).
using DteTableValue = std::variant<std::string, Decimal>;

// One DTE of the workspace's table, in the fixed order of the column
// constants: 20 values, 21 in the purchase categories (the item descriptions).
// The same rows feed the Excel export (without the meta columns) and the
// batch status check.
class DteTableRow {
public:
    static constexpr std::string_view NOT_QUERIED = "No Consultado";
    static constexpr std::string_view UNKNOWN_TYPE = "Unknown";

    // Builds the row of a stored DTE filed in `category_table` ("_purchases",
    // "_other_purchases", "_sales_contributor", "_consumer_sales"), shown
    // under `shown_period` ("YYYY-MM") when given. A DTE whose amounts do not
    // read gives nothing (logged, with the reason in *error).
    static std::optional<DteTableRow> build(const Json& dte, std::string_view category_table,
                                            std::string_view shown_period = {}, std::string* error = nullptr);

    // True for the two purchase tables, whose rows carry the item descriptions.
    static bool is_purchase_table(std::string_view category_table);

    // The ordered column keys and header texts of the Excel export.
    static std::vector<std::pair<std::string, std::string>> excel_header_map(const TextLookup& translation_model,
                                                                             std::string_view category_table);

    explicit DteTableRow(std::vector<DteTableValue> values) : values_(std::move(values)) {}

    const std::vector<DteTableValue>& values() const { return values_; }
    std::size_t size() const { return values_.size(); }

    // The text of a text column ("" for an amount or a missing column).
    const std::string& text(std::size_t column) const;
    // The amount of an amount column (0.00 otherwise).
    Decimal amount(std::size_t column) const;
    // Every value as text, amounts as "113.00" (what the table shows and searches).
    std::vector<std::string> display_values() const;
    // The row the Excel export receives: without the meta columns.
    std::vector<DteTableValue> export_values() const;

private:
    std::vector<DteTableValue> values_;
};

}  // namespace merovan
