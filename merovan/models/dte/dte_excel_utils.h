#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/dte/dte_table_row.h"

namespace merovan {

// Writes rows of the DTE table (without their meta columns) as a one-sheet
// XLSX workbook: a bold header row on a 33CCCC fill with an auto-filter,
// the identification column as text and the amount columns as two-place numbers.
class DteExcelUtils {
public:
    // table: the category table of the rows; the purchase tables have the
    // item-description column R. Gives (true, "") or (false, the error text).
    static std::pair<bool, std::string> write_dte_table(
        const std::vector<std::vector<DteTableValue>>& rows,
        const std::vector<std::pair<std::string, std::string>>& header_map, const std::filesystem::path& file_path,
        std::string_view table);
};

}  // namespace merovan
