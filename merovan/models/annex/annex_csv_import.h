#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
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

    // What a CSV brought: its rows (as wide as the headers, trimmed texts)
    // and the amount cells that do not read as numbers, which the sheet will
    // hold as 0.00 (the index into rows, so row + 1 is the CSV's row as the
    // other messages of the import count it, and the column).
    struct Imported {
        AnnexRows rows;
        std::vector<SheetCellRef> invalid_amounts;
    };
    // The file is read record by record and each row is built as it is read,
    // so the memory it takes grows with the rows kept, not with the file.
    // A failure's message is shown to the user.
    Result<Imported> read_csv_for_annex(const std::filesystem::path& path, const Progress& progress = {}) const;

    struct [[nodiscard]] MergeResult {
        AnnexRows rows;
        std::size_t added = 0;
        std::size_t ignored = 0;
    };
    // The current rows, then every imported row whose comparison key is not
    // among them yet; cells of existing rows never change. The rows are
    // moved into the result, not copied.
    MergeResult merge_csv_with_current_rows(AnnexRows current, AnnexRows imported) const;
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
    void say(const Progress& progress, std::string_view key, std::optional<std::size_t> count = std::nullopt) const;
    void say_every(const Progress& progress, std::string_view key, std::size_t count) const;
    struct ReadRows {
        AnnexRows rows;
        std::size_t count = 0;                        // non-blank records read
        std::optional<std::string> structure_error;  // the first row of a wrong width or with a NUL
    };
    // The non-blank records, trimmed, each spread into its full-width row
    // as soon as it is read. After a structure error no more rows are kept;
    // the rest of the file is still read, so that a part that does not
    // decode fails the import first, as when everything is read before.
    Result<ReadRows> _read_rows(AnnexCsvReader& reader, char delimiter, const Progress& progress) const;
    // The message of a record that cannot become a row, if any.
    std::optional<std::string> _structure_problem(const std::vector<std::string>& cells, std::size_t row) const;
    // The message of the first row of another annex, if any.
    std::optional<std::string> _annex_number_mismatch(const AnnexRows& rows) const;
    // Codes of the dropdown columns turned into their option texts.
    void _apply_dropdowns(AnnexRows& rows, const Progress& progress) const;
    // Amount cells that hold a text that reads as no number.
    std::vector<SheetCellRef> _invalid_amounts(const AnnexRows& rows) const;

    TextLookup texts_;
    AnnexHeaders headers_;
    std::vector<int> csv_columns_;
    std::optional<int> annex_number_col_;
    std::string annex_number_;
    std::vector<Dropdown> dropdowns_;
    std::vector<int> amount_columns_;
};

}  // namespace merovan
