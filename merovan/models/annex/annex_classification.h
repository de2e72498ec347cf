#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// A provider of a predictive annex: a supplier's NIT or NRC read as a whole
// number (a NIT loses its leading zero), or the business id on the sales
// annexes. 0 means none.
using ProviderId = std::uint64_t;

// The suggested classification codes of one provider for one annex: a JSON
// object from field names to codes. The local form is the `most_frequent`
// object of "annexes_meta.json" (integer codes and `count`); the service form
// holds the members the service returned, values as received.
using ClassificationPrediction = Json;

// Where the provider and the classification fields of a predictive annex are.
struct AnnexMetaColumns {
    std::optional<int> provider_index;                // nothing: the provider is the business itself
    std::optional<int> provider_name_index;           // nothing on the sales annexes
    std::vector<std::pair<std::string, int>> fields;  // field name -> column, in order
};

// The classification columns that no DTE holds and that the user fills: the
// tables of which annexes carry them, and the conversions of cells to
// provider ids and codes.
class AnnexClassification {
public:
    static const std::vector<std::string>& ANNEXES_META_FIELDS();
    // Keyed by annex: _purchases, excluded_subjects, _sales_contributor, _consumer_sales.
    static const AnnexMetaColumns* ANNEXES_META_COLUMN_MAP(std::string_view annex);
    // The same columns as sheet letters (field name -> letter), in order.
    static const std::vector<std::pair<std::string, std::string>>* FIELD_TO_COLUMN_MAP(std::string_view annex);

    static bool is_predictive_annex(std::string_view annex);
    // Whether the provider of the annex is the business itself.
    static bool is_sales_annex(std::string_view annex);

    // How the text of a provider reads as a number. A cell of the sheet
    // (Cell): blanks and hyphens removed, then all decimal digits or 0. An
    // answer of the classification service (Digits): its decimal digits,
    // whatever stands between them. Nothing is 0, an integer is itself.
    enum class ProviderText { Cell, Digits };
    static ProviderId to_provider_id(const AnnexCell& value);
    static ProviderId to_provider_id(const Json& value, ProviderText rule = ProviderText::Cell);
    static ProviderId to_provider_id(std::string_view text, ProviderText rule = ProviderText::Cell);

    // The code of a cell: its first word without hyphens when all digits (so
    // the drop-down text "1 Gravada" gives 1), else the whole text when it
    // reads as a whole number, else 0; a decimal gives its integer part.
    static std::int64_t to_int_value(const AnnexCell& value);
    static std::int64_t to_int_value(const Json& value);
    static std::int64_t to_int_value(std::string_view text);

    // At least one field of the annex holds a value other than nothing, "", "0" and 0.
    static bool is_usable_prediction(const ClassificationPrediction& prediction, std::string_view annex);

    // The codes joined by "-" ("1-2-5-3").
    static std::string combination_key(const std::vector<std::int64_t>& codes);
    // The codes of a key, as many as `count` (missing ones 0).
    static std::vector<std::int64_t> parse_combination_key(std::string_view key, std::size_t count);
};

}  // namespace merovan
