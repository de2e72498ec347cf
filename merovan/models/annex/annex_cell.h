#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "merovan/utils/base/decimal.h"

namespace merovan {

// One cell of an annex row: a text (codes, document numbers, names, dates), a
// decimal amount, or a whole number (the model only ever puts the number 0
// there: the columns the tax authority wants filled with 0). The files write
// the number as "0" and a decimal with its two places ("0.00").
using AnnexCell = std::variant<std::string, Decimal, std::int64_t>;
// One list of cells per row, in the order of the annex's headers.
using AnnexRow = std::vector<AnnexCell>;
using AnnexRows = std::vector<AnnexRow>;
using AnnexHeaders = std::vector<std::string>;

// Small rules on cells shared by the writers, the checks and the counting.
class AnnexCellUtils {
public:
    // The cell as the CSV writes it: texts as they are, decimals with two
    // places and "." whatever the locale, whole numbers in decimal.
    static std::string text(const AnnexCell& cell);
    static bool is_decimal(const AnnexCell& cell) { return std::holds_alternative<Decimal>(cell); }
    // Empty text, or the number zero (decimal or whole).
    static bool is_empty_or_zero(const AnnexCell& cell);
    // The cell's text with blanks around it removed.
    static std::string trimmed_text(const AnnexCell& cell);
    // The first blank-separated word of the trimmed text.
    static std::string first_word(const AnnexCell& cell);
    // The row's cell at index, or nothing when the row is shorter.
    static const AnnexCell* at(const AnnexRow& row, std::size_t index)
    {
        return index < row.size() ? &row[index] : nullptr;
    }
};

}  // namespace merovan
