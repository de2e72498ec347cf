#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/models/annex/sheet_model.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

class AnnexCsvReader;

// Reading a CSV of an annex back into its sheet: the structure and
// annex-number checks, codes turned into option texts, and the merge with
// the rows already there. The layout is copied from the sheet when the
// object is made (UI thread), so the reading may run on a worker.
class AnnexCsvImport {
public:
    static constexpr std::size_t PROGRESS_EVERY = 2000;
    using Progress = std::function<void(const std::string& message)>;

    AnnexCsvImport(const SheetModel& sheet, TextLookup texts);

    // The CSV's columns: the first 21 for purchases (without the hidden V
    // and W), the displayed ones elsewhere.
    const std::vector<int>& csv_columns() const { return csv_columns_; }
    std::size_t full_width() const { return headers_.size(); }

    // The imported rows (as wide as the headers, trimmed texts), or a
    // failure whose message is shown to the user.
    Result<AnnexRows> read_csv_for_annex(const std::filesystem::path& path, const Progress& progress = {}) const;

    struct [[nodiscard]] MergeResult {
        AnnexRows rows;
        std::size_t added = 0;
        std::size_t ignored = 0;
    };
    // The current rows, then every imported row whose comparison key is not
    // among them yet; cells of existing rows never change.
    MergeResult merge_csv_with_current_rows(const AnnexRows& current, const AnnexRows& imported) const;
    std::vector<std::string> row_compare_key(const AnnexRow& row) const;
    std::string normalize_cell_for_compare(int column, const AnnexCell* cell) const;

private:
    struct Dropdown {
        int column = 0;
        SheetModel::OptionMap map;
        std::set<std::string> options;
    };
    std::string text(std::string_view key) const;
    const Dropdown* dropdown(int column) const;

    // The stages of reading a CSV.
    using Records = std::vector<std::vector<std::string>>;
    void say(const Progress& progress, std::string_view key, std::optional<std::size_t> count = std::nullopt) const;
    // The non-blank records, their cells trimmed.
    Result<Records> _read_records(AnnexCsvReader& reader, char delimiter, const Progress& progress) const;
    // Records as wide as the CSV's columns or the whole sheet, spread into full-width rows.
    Result<AnnexRows> _rows_of_records(Records& records, const Progress& progress) const;
    // The message of the first row of another annex, if any.
    std::optional<std::string> _annex_number_mismatch(const AnnexRows& rows) const;
    // Codes of the dropdown columns turned into their option texts.
    void _apply_dropdowns(AnnexRows& rows, const Progress& progress) const;

    TextLookup texts_;
    AnnexHeaders headers_;
    std::vector<int> csv_columns_;
    std::optional<int> annex_number_col_;
    std::string annex_number_;
    std::vector<Dropdown> dropdowns_;
};

}  // namespace merovan
