#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/annex/annex_cell.h"

namespace merovan {

// Which columns of an annex hold which kind of identity number (0-based).
// `mixed` maps a column to the column whose code decides its kind ("1" NIT,
// "2" DUI).
struct DgiiFieldMap {
    std::vector<int> nit;
    std::vector<int> dui;
    std::vector<int> nrc;
    std::vector<int> nit_or_nrc;
    std::map<int, int> mixed;

    bool empty() const { return nit.empty() && dui.empty() && nrc.empty() && nit_or_nrc.empty() && mixed.empty(); }
    friend bool operator==(const DgiiFieldMap&, const DgiiFieldMap&) = default;
};

// The rules for rows of physical (paper) documents typed into an annex.
struct PhysicalDocumentRules {
    struct DocClasses {
        std::string_view printer = "1";
        std::string_view form = "2";
        std::string_view other = "3";
        std::string_view dte = "4";
    } doc_classes;
    std::vector<std::string_view> physical_classes = {"1", "2", "3"};
    struct DocTypes {
        std::string_view merchandise_declaration = "12";
        std::string_view income_mandate = "13";
        std::string_view cash_register_receipts = "10";
    } doc_types;
    struct TreasuryDirection {
        std::string_view nit = "06140108140066";
        std::string_view name = "Dirección General de Tesorería";
    } treasury_direction;
    struct InvalidatedDocuments {
        std::vector<std::string_view> allowed_detail_types = {"A", "X"};
        std::size_t cash_register_series_max_len = 13;
    } invalidated_documents;
};

struct PhysicalRowCheck {
    bool valid = true;
    std::vector<std::string> errors;
};

// The tax authority's identity numbers (NIT, DUI, NRC), the annex number, and
// the checks of hand-typed physical documents. Stateless.
class DgiiDocumentRules {
public:
    static const PhysicalDocumentRules PHYSICAL_DOCUMENT_RULES;

    // "NIT", "DUI", "NRC", "NIT_OR_NRC", "ANNEX_NUMBER" (case and blanks of the
    // kind ignored): the normalised number, or nothing when invalid. A blank
    // value is returned as it is; any other kind gives the trimmed text.
    static std::optional<std::string> validate_and_format_dgii_document(std::string_view kind, std::string_view value);

    // The kind's identity columns; empty entries for a kind it does not know.
    static DgiiFieldMap get_dgii_field_map(std::string_view annex, std::string_view category);

    // The rules of the row's annex; every broken rule adds its message. Rows
    // shorter than a rule reads and annexes without rules are valid.
    static PhysicalRowCheck validate_physical_document_row(std::string_view annex, const AnnexRow& row);
};

}  // namespace merovan
