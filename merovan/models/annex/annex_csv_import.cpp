#include "merovan/models/annex/annex_csv_import.h"

#include <algorithm>

#include "merovan/models/annex/annex_csv_reader.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/models/annex/dgii_document_rules.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

constexpr std::size_t kPurchasesCsvColumns = 21;

}  // namespace

AnnexCsvImport::AnnexCsvImport(const SheetModel& sheet, TextLookup texts)
    : texts_(std::move(texts)),
      headers_(sheet.headers()),
      annex_number_col_(sheet.annex_number_column()),
      annex_number_(sheet.annex_number())
{
    if (sheet.annex() == annex_keys::PURCHASES) {
        for (std::size_t c = 0; c < kPurchasesCsvColumns && c < headers_.size(); ++c)
            csv_columns_.push_back(static_cast<int>(c));
    } else {
        csv_columns_ = sheet.visible_columns();
    }
    for (const SheetDropdown& d : sheet.config().dropdowns)
        dropdowns_.push_back({d.column, SheetModel::build_dropdown_id_map(d.options),
                              std::set<std::string>(d.options.begin(), d.options.end())});
}

std::string AnnexCsvImport::text(std::string_view key) const
{
    return texts_ ? texts_(key) : std::string(key);
}

const AnnexCsvImport::Dropdown* AnnexCsvImport::dropdown(int column) const
{
    for (const Dropdown& d : dropdowns_)
        if (d.column == column)
            return &d;
    return nullptr;
}

void AnnexCsvImport::say(const Progress& progress, std::string_view key, std::optional<std::size_t> count) const
{
    if (!progress)
        return;
    progress(count ? TextFormatUtils::format(text(key), {{"count", std::to_string(*count)}}) : text(key));
}

Result<AnnexCsvImport::Records> AnnexCsvImport::_read_records(AnnexCsvReader& reader, char delimiter,
                                                              const Progress& progress) const
{
    Records records;
    for (;;) {
        auto record = reader.read_row(delimiter);
        if (!record)
            return Result<Records>::failure("csv_import", record.message());
        if (!*record)
            break;
        std::vector<std::string>& cells = **record;
        for (std::string& c : cells)
            c = std::string(Utf8Utils::ascii_trimmed(c));
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); }))
            continue;
        records.push_back(std::move(cells));
        if (records.size() % PROGRESS_EVERY == 0)
            say(progress, "io_loading_csv_read_rows", records.size());
    }
    return records;
}

Result<AnnexRows> AnnexCsvImport::_rows_of_records(Records& records, const Progress& progress) const
{
    const std::size_t csv_width = csv_columns_.size();
    const std::size_t full = headers_.size();
    AnnexRows rows;
    rows.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string>& cells = records[i];
        if (cells.size() != csv_width && cells.size() != full)
            return Result<AnnexRows>::failure("csv_import",
                                              TextFormatUtils::format(text("csv_import_row_columns_error"),
                                                                      {{"row", std::to_string(i + 1)},
                                                                       {"actual", std::to_string(cells.size())},
                                                                       {"expected", std::to_string(csv_width)}}));
        AnnexRow row(full, AnnexCell(std::string()));
        if (cells.size() == full) {
            for (std::size_t c = 0; c < full; ++c)
                row[c] = std::move(cells[c]);
        } else {
            for (std::size_t k = 0; k < csv_width; ++k)
                row[static_cast<std::size_t>(csv_columns_[k])] = std::move(cells[k]);
        }
        rows.push_back(std::move(row));
        if ((i + 1) % PROGRESS_EVERY == 0)
            say(progress, "io_loading_csv_validate_rows", i + 1);
    }
    return rows;
}

std::optional<std::string> AnnexCsvImport::_annex_number_mismatch(const AnnexRows& rows) const
{
    const std::size_t column = static_cast<std::size_t>(*annex_number_col_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string cell = column < rows[i].size() ? AnnexCellUtils::text(rows[i][column]) : std::string();
        const auto normalized = Utf8Utils::ascii_trimmed(cell).empty()
                                    ? std::nullopt
                                    : DgiiDocumentRules::validate_and_format_dgii_document("ANNEX_NUMBER", cell);
        // "03" is annex 3: the numbers are compared by value.
        if (normalized && SheetModel::normalize_option_id(*normalized) == SheetModel::normalize_option_id(annex_number_))
            continue;
        const std::string found = normalized ? *normalized : text("empty");
        return TextFormatUtils::format(text("csv_import_annex_mismatch"),
                                       {{"expected", annex_number_}, {"found", found}}) +
               " (" + text("row") + " " + std::to_string(i + 1) + ")";
    }
    return std::nullopt;
}

void AnnexCsvImport::_apply_dropdowns(AnnexRows& rows, const Progress& progress) const
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const Dropdown& d : dropdowns_) {
            if (static_cast<std::size_t>(d.column) >= rows[i].size())
                continue;
            AnnexCell& cell = rows[i][static_cast<std::size_t>(d.column)];
            const std::string value = AnnexCellUtils::trimmed_text(cell);
            if (value.empty() || d.options.count(value))
                continue;
            auto it = d.map.find(value);
            if (it == d.map.end())
                it = d.map.find(SheetModel::normalize_option_id(value));
            if (it != d.map.end())
                cell = it->second;
        }
        if ((i + 1) % PROGRESS_EVERY == 0)
            say(progress, "io_loading_csv_normalize_values", i + 1);
    }
}

Result<AnnexRows> AnnexCsvImport::read_csv_for_annex(const std::filesystem::path& path, const Progress& progress) const
{
    auto fail = [](std::string message) { return Result<AnnexRows>::failure("csv_import", std::move(message)); };

    if (headers_.empty() || csv_columns_.empty())
        return fail(text("csv_import_invalid_format"));
    auto opened = AnnexCsvReader::open_csv_with_fallback(path);
    if (!opened)
        return fail(opened.message());
    AnnexCsvReader& reader = opened.value();

    say(progress, "io_loading_csv_scan_format");
    auto sample = reader.read(AnnexCsvReader::TEST_CHARACTERS);
    if (!sample)
        return fail(sample.message());
    const auto commas = std::count(sample->begin(), sample->end(), ',');
    const auto semicolons = std::count(sample->begin(), sample->end(), ';');
    const char delimiter = commas > semicolons ? ',' : ';';
    reader.rewind();

    Result<Records> records = _read_records(reader, delimiter, progress);
    if (!records)
        return fail(records.message());
    reader.close();
    if (records->empty())
        return AnnexRows{};

    say(progress, "io_loading_csv_validate_structure");
    Result<AnnexRows> rows = _rows_of_records(*records, progress);
    if (!rows)
        return rows;

    if (annex_number_col_ && !annex_number_.empty()) {
        say(progress, "io_loading_csv_validate_annex");
        if (std::optional<std::string> mismatch = _annex_number_mismatch(*rows))
            return fail(std::move(*mismatch));
    }

    say(progress, "io_loading_csv_apply_dropdowns");
    _apply_dropdowns(*rows, progress);
    return rows;
}

std::string AnnexCsvImport::normalize_cell_for_compare(int column, const AnnexCell* cell) const
{
    if (!cell)
        return {};
    const std::string value = AnnexCellUtils::trimmed_text(*cell);
    if (value.empty())
        return {};
    if (const Dropdown* d = dropdown(column)) {
        if (d->options.count(value))
            return SheetModel::normalize_option_id(SheetModel::extract_option_id(value));
        return SheetModel::normalize_option_id(value);
    }
    return value;
}

std::vector<std::string> AnnexCsvImport::row_compare_key(const AnnexRow& row) const
{
    std::vector<std::string> key;
    key.reserve(csv_columns_.size());
    for (int c : csv_columns_)
        key.push_back(normalize_cell_for_compare(c, AnnexCellUtils::at(row, static_cast<std::size_t>(c))));
    while (!key.empty() && key.back().empty())
        key.pop_back();
    return key;
}

AnnexCsvImport::MergeResult AnnexCsvImport::merge_csv_with_current_rows(const AnnexRows& current,
                                                                        const AnnexRows& imported) const
{
    MergeResult out;
    out.rows = current;
    std::set<std::vector<std::string>> keys;
    for (const AnnexRow& row : current)
        keys.insert(row_compare_key(row));
    for (const AnnexRow& row : imported) {
        if (!keys.insert(row_compare_key(row)).second) {
            ++out.ignored;
            continue;
        }
        out.rows.push_back(row);
        ++out.added;
    }
    return out;
}

}  // namespace merovan
