#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// The annex keys of the VAT return's annexes.
namespace annex_keys {
inline constexpr std::string_view PURCHASES = "_purchases";
inline constexpr std::string_view EXCLUDED_SUBJECTS = "excluded_subjects";
inline constexpr std::string_view SALES_CONTRIBUTOR = "_sales_contributor";
inline constexpr std::string_view CONSUMER_SALES = "_consumer_sales";
inline constexpr std::string_view THIRD_PARTIES = "sales_for_domiciled_third_parties";
inline constexpr std::string_view ADVANCE_2 = "advance_to_account_2_percent";
inline constexpr std::string_view WITHHOLDING_1 = "vat_withholding_1_percent";
inline constexpr std::string_view WITHHOLDING_13 = "vat_withholding_13_percent";
inline constexpr std::string_view PERCEPTION_1 = "vat_perception_1_percent";
inline constexpr std::string_view INVALIDATED = "_invalidated_documents";
}  // namespace annex_keys

namespace annex_categories {
inline constexpr std::string_view PURCHASES = "_purchases";
inline constexpr std::string_view OTHER_PURCHASES = "_other_purchases";
inline constexpr std::string_view SALES_CONTRIBUTOR = "_sales_contributor";
inline constexpr std::string_view CONSUMER_SALES = "_consumer_sales";
}  // namespace annex_categories

// The two modes of the consumer-sales annex.
namespace consumer_sales_modes {
inline constexpr std::string_view CONSOLIDATED = "consolidated";
inline constexpr std::string_view DETAILED = "detailed";
}  // namespace consumer_sales_modes

// One annex of the return: the category table its DTEs are read from and the
// annex key (three keys exist on both the purchases and the sales side, each
// pair two annexes). The mode applies to the consumer-sales annex only.
struct AnnexKind {
    std::string category;
    std::string annex;
    std::optional<std::string> consumer_sales_mode;

    friend bool operator==(const AnnexKind&, const AnnexKind&) = default;
};

// The columns, file name and number of one side of an annex.
struct AnnexSideMapping {
    std::vector<std::string> headers;
    std::string name_file;
    std::string annex_number;
};

// An entry of MAPPINGS_DOC_TYPES: the DTE types the annex takes and, per
// category, its side.
struct AnnexMapping {
    std::vector<std::string> document_types;
    std::map<std::string, AnnexSideMapping> by_category;
};
using AnnexMappings = std::map<std::string, AnnexMapping, std::less<>>;

// The date columns and the annex-number column of one annex (0-based).
struct AnnexSpecialColumns {
    std::set<int> date_cols;
    std::optional<int> annex_number_col;

    bool empty() const { return date_cols.empty() && !annex_number_col; }
    friend bool operator==(const AnnexSpecialColumns&, const AnnexSpecialColumns&) = default;
};

// An entry of ANNEX_SPECIAL_COLUMNS: the annex's own columns, or its columns
// per category for the two-sided annexes.
struct AnnexSpecialColumnsEntry {
    std::optional<AnnexSpecialColumns> own;
    std::map<std::string, AnnexSpecialColumns> by_category;
};
using AnnexSpecialColumnsTable = std::map<std::string, AnnexSpecialColumnsEntry, std::less<>>;

// The constant tables of the annex kinds.
class AnnexKindTable {
public:
    static const AnnexMappings& mappings();
    static const AnnexSpecialColumnsTable& special_columns();

    // The side of (annex, category), or nothing for a kind that does not exist.
    static const AnnexSideMapping* find_side(std::string_view annex, std::string_view category);
    // The annex's DTE types (empty for an unknown annex).
    static const std::vector<std::string>& document_types(std::string_view annex);
    // The entry under the category when the annex has one for it, else the
    // annex's own; an empty entry for an unknown annex.
    static AnnexSpecialColumns get_special_columns(std::string_view annex,
                                                   std::optional<std::string_view> category = std::nullopt);
};

}  // namespace merovan
