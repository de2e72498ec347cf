#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/dte_table_row.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// Plain copies of the DTEs of one business and period: JSON files without
// `_merovan`, their PDFs deciphered, and the DTE table as a workbook.
class DteExporter {
public:
    static constexpr std::string_view EXPORT_FAILED = "EXPORT_FAILED";

    DteExporter(const SecurityModel& security, std::filesystem::path dtes_folder, std::optional<Period> period);

    // The DTE without `_merovan`, indented by four, UTF-8 kept; the DTE given keeps it.
    Status save_json(const std::filesystem::path& save_path, const Json& dte) const;
    // period_kind: "month" or "year"; category: the category name of the
    // PDFs; sub_folders: JSON and PDF files in "JSON" and "PDF" sub-folders.
    Status extract_dtes(const std::vector<Json>& dtes, const std::filesystem::path& destination,
                             std::string_view period_kind = "month", std::string_view category = {},
                             bool sub_folders = false) const;
    // Rows of the DTE table without their meta columns; header map in column order.
    static Status extract_dtes_as_excel(const std::vector<std::vector<DteTableValue>>& rows,
                                             const std::vector<std::pair<std::string, std::string>>& header_map,
                                             const std::filesystem::path& file_path,
                                             std::optional<std::string> table = std::nullopt);

private:
    const SecurityModel& security_;
    std::filesystem::path dtes_folder_;
    std::optional<Period> period_;
};

}  // namespace merovan
