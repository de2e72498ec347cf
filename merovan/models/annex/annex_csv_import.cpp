#include "merovan/models/annex/annex_csv_import.h"

#include <algorithm>
#include <functional>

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
    for (int c = 0; c < sheet.column_count(); ++c)
        if (sheet.is_numeric_column(c))
            amount_columns_.push_back(c);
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

void AnnexCsvImport::say_every(const Progress& progress, std::string_view key, std::size_t count) const
{
    for (std::size_t done = PROGRESS_EVERY; done <= count; done += PROGRESS_EVERY)
        say(progress, key, done);
}

std::optional<std::string> AnnexCsvImport::_structure_problem(const std::vector<std::string>& cells,
                                                              std::size_t row) const
{
    const std::size_t csv_width = csv_columns_.size();
    if (cells.size() != csv_width && cells.size() != headers_.size())
        return TextFormatUtils::format(text("csv_import_row_columns_error"),
                                       {{"row", std::to_string(row)},
                                        {"actual", std::to_string(cells.size())},
                                        {"expected", std::to_string(csv_width)}});
    // A NUL is no text of any annex; kept, it would cut names short later.
    for (const std::string& cell : cells)
        if (cell.find('\0') != std::string::npos)
            return TextFormatUtils::format(text("csv_import_row_nul_error"), {{"row", std::to_string(row)}});
    return std::nullopt;
}

Result<AnnexCsvImport::ReadRows> AnnexCsvImport::_read_rows(AnnexCsvReader& reader, char delimiter,
                                                            const Progress& progress) const
{
    const std::size_t full = headers_.size();
    ReadRows out;
    for (;;) {
        auto record = reader.read_row(delimiter);
        if (!record)
            return Result<ReadRows>::failure("csv_import", record.message());
        if (!*record)
            break;
        std::vector<std::string>& cells = **record;
        bool blank = true;
        for (std::string& c : cells) {
            const std::string_view trimmed = Utf8Utils::ascii_trimmed(c);
            if (trimmed.size() != c.size())
                c = std::string(trimmed);
            blank = blank && c.empty();
        }
        if (blank)
            continue;
        ++out.count;
        if (out.count % PROGRESS_EVERY == 0)
            say(progress, "io_loading_csv_read_rows", out.count);
        if (out.structure_error)
            continue;
        if ((out.structure_error = _structure_problem(cells, out.count))) {
            AnnexRows().swap(out.rows);  // the import fails: nothing more is kept
            continue;
        }
        AnnexRow row(full, AnnexCell(std::string()));
        if (cells.size() == full) {
            for (std::size_t c = 0; c < full; ++c)
                row[c] = std::move(cells[c]);
        } else {
            for (std::size_t k = 0; k < csv_columns_.size(); ++k)
                row[static_cast<std::size_t>(csv_columns_[k])] = std::move(cells[k]);
        }
        out.rows.push_back(std::move(row));
    }
    return out;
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

std::vector<SheetCellRef> AnnexCsvImport::_invalid_amounts(const AnnexRows& rows) const
{
    std::vector<SheetCellRef> out;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c : amount_columns_) {
            const AnnexCell* cell = AnnexCellUtils::at(rows[r], static_cast<std::size_t>(c));
            if (cell && !AnnexCellUtils::trimmed_text(*cell).empty() && !SheetModel::parse_amount(*cell))
                out.push_back({static_cast<int>(r), c});
        }
    return out;
}

Result<AnnexCsvImport::Imported> AnnexCsvImport::read_csv_for_annex(const std::filesystem::path& path,
                                                                    const Progress& progress) const
{
    auto fail = [](std::string message) { return Result<Imported>::failure("csv_import", std::move(message)); };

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

    Result<ReadRows> read = _read_rows(reader, delimiter, progress);
    reader.close();
    if (!read)
        return fail(read.message());
    if (read->count == 0)
        return Imported{};

    // Each row's width was checked as it was read; the stages keep their messages.
    say(progress, "io_loading_csv_validate_structure");
    if (read->structure_error)
        return fail(std::move(*read->structure_error));
    say_every(progress, "io_loading_csv_validate_rows", read->count);
    Imported imported;
    imported.rows = std::move(read->rows);

    if (annex_number_col_ && !annex_number_.empty()) {
        say(progress, "io_loading_csv_validate_annex");
        if (std::optional<std::string> mismatch = _annex_number_mismatch(imported.rows))
            return fail(std::move(*mismatch));
    }

    say(progress, "io_loading_csv_apply_dropdowns");
    _apply_dropdowns(imported.rows, progress);
    imported.invalid_amounts = _invalid_amounts(imported.rows);
    return imported;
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

AnnexCsvImport::MergeResult AnnexCsvImport::merge_csv_with_current_rows(AnnexRows current, AnnexRows imported) const
{
    MergeResult out;
    out.rows = std::move(current);
    out.rows.reserve(out.rows.size() + imported.size());
    // Only a hash of each key is kept, beside the row it came from: rows with
    // an equal hash are told apart by their keys, computed again.
    auto hash_of = [](const std::vector<std::string>& key) {
        std::size_t h = key.size();
        for (const std::string& part : key)
            h ^= std::hash<std::string>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    };
    std::unordered_multimap<std::size_t, std::size_t> index;
    index.reserve(out.rows.size());
    auto known = [&](const std::vector<std::string>& key, std::size_t hash) {
        const auto [first, last] = index.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (row_compare_key(out.rows[it->second]) == key)
                return true;
        return false;
    };
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        const std::vector<std::string> key = row_compare_key(out.rows[i]);
        const std::size_t hash = hash_of(key);
        if (!known(key, hash))
            index.emplace(hash, i);
    }
    for (AnnexRow& row : imported) {
        const std::vector<std::string> key = row_compare_key(row);
        const std::size_t hash = hash_of(key);
        if (known(key, hash)) {
            ++out.ignored;
            continue;
        }
        index.emplace(hash, out.rows.size());
        out.rows.push_back(std::move(row));
        ++out.added;
    }
    return out;
}

}  // namespace merovan
