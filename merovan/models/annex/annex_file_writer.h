#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "merovan/models/annex/annex_cell.h"

namespace merovan {

// (written, the path written or nothing).
struct [[nodiscard]] AnnexFileResult {
    bool written = false;
    std::optional<std::filesystem::path> path;
};

// Writes annex rows as the files the tax authority takes: CSV (the filing
// format) and XLSX (a formatted sheet). Each file replaces the one at the path
// atomically, so a failed write leaves the earlier file as it was. Failures
// are logged and answered, never raised.
class AnnexFileWriter {
public:
    // One record per row, UTF-8 without a byte-order mark, ";" between
    // cells, CR LF after each; no header record. Cells holding ";", a double
    // quote, CR or LF are quoted with inner quotes doubled.
    static std::string csv_text(const AnnexRows& rows);

    static AnnexFileResult generate_csv_annex(const AnnexRows& rows, const std::filesystem::path& path);
    // Headers in row 1 (bold, fill 33CCCC, wrapped, centred, 40 points high,
    // auto-filter A1:Z1), the rows below; texts are always string cells (a
    // text starting with "=" never becomes a formula), decimals numbers with
    // the format "0.00" in columns of width 15, other columns as wide as the
    // longer of their first two cells plus 2.
    static AnnexFileResult generate_xlsx_annex(const AnnexRows& rows, const std::filesystem::path& path,
                                               const AnnexHeaders& headers);
};

}  // namespace merovan
