/*
 * Holds the cells of one annex sheet with a parallel read-only bit mask per row, and applies the
 * annex's rules to them. Loading goes through apply_sheet_data, which normalises the cells, fills
 * dates, sets the locks and writes the annex number. A single edit is first coerced by
 * coerce_edit, and validate_edits then works over the stored edits: options, dates, locks, totals,
 * annex number. Cell and lock changes reach the listener through notify, which merges them while a
 * Batch is open. The export helpers decide which rows hold data and which are incomplete.
 */
#include "merovan/models/annex/sheet_model.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "merovan/utils/base/taxes_annexes_date_format.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

const AnnexCell kEmptyCell = AnnexCell(std::string());
const Decimal kVat = Decimal::literal(13, 2);
const Decimal kZero = Decimal::literal(0, 2);

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// substr stops at the end of a shorter text, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The UTF-8 text cut to at most `count` characters.
std::string left_chars(const std::string& text, int count)
{
    return s(q(text).left(count));
}

// Listed with and without accents because the constructor compares bytes, without folding case or
// accents. Only the start of a header has to match.
constexpr std::array<std::string_view, 8> kDteUniquePrefixes = {
    "Número Control",        "Número de Documento",  "Código de Generación", "Número de Control Interno",
    "Numero Control",        "Numero de Documento",  "Codigo de Generacion", "Numero de Control Interno",
};

}  // namespace

// The three table lookups read the members annex_ and category_, since the parameters have been
// moved from by then. A null clock selects the system clock; another clock is kept by pointer and
// must outlive the model.
SheetModel::SheetModel(std::string annex, std::string category, AnnexHeaders headers, const Clock* clock)
    : annex_(std::move(annex)),
      category_(std::move(category)),
      headers_(std::move(headers)),
      clock_(clock ? clock : &Clock::system()),
      config_(AnnexSheetConfig::for_kind(annex_, category_)),
      special_(AnnexKindTable::get_special_columns(annex_, category_)),
      dgii_(DgiiDocumentRules::get_dgii_field_map(annex_, category_))
{
    // Each row's locks are one 64-bit mask with a bit per column, so column 64 would have no bit.
    if (headers_.size() > 64)
        throw std::invalid_argument("an annex sheet holds at most 64 columns");
    // Normalised once here so that later comparisons can be plain text ones. It stays empty when
    // the annex has no number or an invalid one, and that turns off autofill_annex_number and
    // ensure_annex_number_for_rows.
    if (const AnnexSideMapping* side = AnnexKindTable::find_side(annex_, category_); side && !side->annex_number.empty())
        annex_number_ =
            DgiiDocumentRules::validate_and_format_dgii_document("ANNEX_NUMBER", side->annex_number).value_or("");
    for (int c = 0; c < column_count(); ++c) {
        const std::string header(Utf8Utils::ascii_trimmed(headers_[static_cast<std::size_t>(c)]));
        for (std::string_view prefix : kDteUniquePrefixes)
            if (starts_with(header, prefix)) {
                dte_unique_.push_back(c);
                break;
            }
    }
    // Maps a column to its position in config_.dropdowns, with -1 for a column without a
    // drop-down.
    dropdown_index_.assign(static_cast<std::size_t>(std::max(column_count(), 1)), -1);
    for (std::size_t i = 0; i < config_.dropdowns.size(); ++i) {
        const SheetDropdown& d = config_.dropdowns[i];
        if (d.column >= 0 && d.column < column_count())
            dropdown_index_[static_cast<std::size_t>(d.column)] = static_cast<int>(i);
        // Built even for a drop-down whose column lies outside the sheet, so that option_maps_,
        // option_sets_ and config_.dropdowns share the same positions.
        option_maps_.push_back(build_dropdown_id_map(d.options));
        option_sets_.emplace_back(d.options.begin(), d.options.end());
    }
}

QDate SheetModel::today() const
{
    // Taken from the injected clock and turned into a date in the local time zone, so the day
    // changes at local midnight.
    const auto t = std::chrono::system_clock::to_time_t(clock_->now());
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)).date();
}

QString SheetModel::today_text() const
{
    return TaxesAnnexesDateFormat::format_datetime(today());
}

// --- Rows ------------------------------------------------------------------------

const AnnexCell& SheetModel::cell(int row, int column) const
{
    // Positions outside the sheet and cells past the end of a short row read as the shared empty
    // text cell, so callers need no range check. A reference into rows_ lasts only until the rows
    // change.
    if (row < 0 || row >= row_count() || column < 0)
        return kEmptyCell;
    const AnnexRow& r = rows_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < r.size() ? r[static_cast<std::size_t>(column)] : kEmptyCell;
}

std::string SheetModel::text(int row, int column) const
{
    return AnnexCellUtils::text(cell(row, column));
}

bool SheetModel::is_read_only(int row, int column) const
{
    // The limit of 64 keeps the shift below the width of the mask; shifting by 64 or more is
    // undefined.
    if (row < 0 || row >= row_count() || column < 0 || column >= 64)
        return false;
    return (readonly_[static_cast<std::size_t>(row)] >> column) & 1u;
}

void SheetModel::set_read_only(int row, int column, bool read_only)
{
    if (row < 0 || row >= row_count() || column < 0 || column >= column_count())
        return;
    std::uint64_t& mask = readonly_[static_cast<std::size_t>(row)];
    const std::uint64_t bit = std::uint64_t{1} << column;
    const std::uint64_t before = mask;
    mask = read_only ? (mask | bit) : (mask & ~bit);
    // Setting a lock to the state it already has sends nothing, so the row rules can be applied
    // again without needless repaints.
    if (mask != before)
        notify(row, column, row, column);
}

void SheetModel::notify(int first_row, int first_column, int last_row, int last_column)
{
    if (!listener_)
        return;
    // Inside a batch the changes are merged into one bounding rectangle. Changes at row 2, column
    // 1 and row 5, column 3 become one call for rows 2 to 5 and columns 1 to 3, which also covers
    // cells that did not change.
    if (batch_depth_ > 0) {
        if (!batch_dirty_) {
            batch_r0_ = first_row, batch_c0_ = first_column, batch_r1_ = last_row, batch_c1_ = last_column;
            batch_dirty_ = true;
        } else {
            batch_r0_ = std::min(batch_r0_, first_row);
            batch_c0_ = std::min(batch_c0_, first_column);
            batch_r1_ = std::max(batch_r1_, last_row);
            batch_c1_ = std::max(batch_c1_, last_column);
        }
        return;
    }
    listener_->cells_changed(first_row, first_column, last_row, last_column);
}

void SheetModel::flush_batch()
{
    if (!batch_dirty_)
        return;
    // Cleared before the call, so that a change the listener makes in response starts a new
    // rectangle.
    batch_dirty_ = false;
    // Rows may have been removed since the rectangle was recorded: its end is cut to the last row,
    // and nothing is sent when its first row is gone.
    if (listener_ && batch_r0_ < row_count())
        listener_->cells_changed(batch_r0_, batch_c0_, std::min(batch_r1_, row_count() - 1), batch_c1_);
}

SheetModel::Batch::Batch(SheetModel& model) : model_(model)
{
    // Batches may nest: validate_edits opens one and calls autofill_annex_number, which opens
    // another. Only the end of the outermost batch flushes.
    ++model_.batch_depth_;
}

SheetModel::Batch::~Batch()
{
    if (--model_.batch_depth_ == 0)
        model_.flush_batch();
}

void SheetModel::write(int row, int column, AnnexCell value, bool notify_change)
{
    // Positions outside the sheet are ignored. The read-only mask is not consulted, so the model
    // can fill locked cells itself, such as the annex number.
    if (row < 0 || row >= row_count() || column < 0 || column >= column_count())
        return;
    AnnexRow& r = rows_[static_cast<std::size_t>(row)];
    if (r.size() < headers_.size())
        r.resize(headers_.size(), kEmptyCell);
    // Keeps the type rule of the sheet: numeric columns hold a Decimal with two decimals, the
    // others hold text. Unreadable text in a numeric column, such as "abc", is stored as 0.00.
    if (is_numeric_column(column))
        value = to_decimal_sheet(value);
    else if (!std::holds_alternative<std::string>(value))
        value = AnnexCellUtils::text(value);
    r[static_cast<std::size_t>(column)] = std::move(value);
    if (notify_change)
        notify(row, column, row, column);
}

void SheetModel::set_cell(int row, int column, AnnexCell value)
{
    write(row, column, std::move(value));
}

// Replaces the whole content between sheet_about_to_reset and sheet_reset. The report names the
// amounts that could not be read, the rows whose dates were replaced, and whether the sheet
// started without rows.
SheetModel::ApplyReport SheetModel::apply_sheet_data(AnnexRows rows)
{
    ApplyReport report;
    if (listener_)
        listener_->sheet_about_to_reset();
    const std::size_t width = headers_.size();
    if (rows.empty()) {
        // The blank rows take the same path as loaded ones, so the loop below turns their numeric
        // cells into zeros.
        rows.assign(DEFAULT_EMPTY_ROWS, AnnexRow(width, kEmptyCell));
        report.started_empty = true;
    }
    rows_ = std::move(rows);
    // Sized with rows_, as both are indexed by row; zero means that the whole row is editable
    // until set_readonly_columns runs.
    readonly_.assign(rows_.size(), 0);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        AnnexRow& row = rows_[r];
        // Brings the row to the header width: missing cells are added and cells beyond the last
        // header are dropped.
        row.resize(width, kEmptyCell);
        for (std::size_t c = 0; c < width; ++c) {
            AnnexCell& cell = row[c];
            if (is_numeric_column(static_cast<int>(c))) {
                if (!std::holds_alternative<Decimal>(cell)) {
                    const std::optional<Decimal> amount = parse_amount(cell);
                    // A blank amount becomes zero silently. Only text that is present but
                    // unreadable is reported: "abc" in row 3, column 5 is listed as that pair
                    // (0-based) and stored as 0.00.
                    if (!amount && !AnnexCellUtils::trimmed_text(cell).empty())
                        report.invalid_amounts.push_back({static_cast<int>(r), static_cast<int>(c)});
                    cell = amount ? amount->round2() : kZero;
                } else {
                    cell = std::get<Decimal>(cell).round2();
                }
            } else if (!std::holds_alternative<std::string>(cell)) {
                cell = AnnexCellUtils::text(cell);
            }
        }
    }
    std::vector<int> all(rows_.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    {
        // No listener calls while the table model is between its reset brackets.
        SheetChangeListener* listener = std::exchange(listener_, nullptr);
        report.replaced_date_rows = prefill_date_columns(all);
        set_readonly_columns();
        // A sheet that started empty gets the number in its blank rows too; in loaded data only
        // rows with user content get it.
        autofill_annex_number(std::nullopt, report.started_empty);
        listener_ = listener;
    }
    if (listener_)
        listener_->sheet_reset();
    return report;
}

void SheetModel::insert_rows(int at, int count)
{
    if (count <= 0)
        return;
    // A position past either end is moved to the nearest valid one, so inserting at row_count()
    // appends.
    at = std::clamp(at, 0, row_count());
    if (listener_)
        listener_->rows_about_to_be_inserted(at, count);
    AnnexRow blank(headers_.size(), kEmptyCell);
    for (int c = 0; c < column_count(); ++c)
        if (is_numeric_column(c))
            blank[static_cast<std::size_t>(c)] = kZero;
    // New rows have just the annex number cell locked. DTE locks are not needed, because a blank
    // row has no document class yet.
    std::uint64_t mask = 0;
    if (special_.annex_number_col && *special_.annex_number_col < column_count())
        mask |= std::uint64_t{1} << *special_.annex_number_col;
    // Cells and masks are inserted at the same place, between the two listener calls, so that row
    // and mask stay paired by index.
    rows_.insert(rows_.begin() + at, static_cast<std::size_t>(count), blank);
    readonly_.insert(readonly_.begin() + at, static_cast<std::size_t>(count), mask);
    if (listener_)
        listener_->rows_inserted();
}

int SheetModel::append_rows(int count, bool with_dates)
{
    // The first new index is also the return value. With a count of zero or less nothing is
    // inserted and the current row count comes back.
    const int first = row_count();
    insert_rows(first, count);
    std::vector<int> added;
    for (int r = first; r < row_count(); ++r)
        added.push_back(r);
    // Opened after the insertion, so the rows are announced first and the filled dates and numbers
    // follow as one change.
    Batch batch(*this);
    if (with_dates)
        for (int r : added)
            for (int c : special_.date_cols)
                write(r, c, s(today_text()));
    // The true is needed because the new rows have no user content and would be skipped otherwise.
    autofill_annex_number(added, true);
    return first;
}

std::vector<SheetRowSnapshot> SheetModel::remove_rows(std::vector<int> rows)
{
    // Sorting, removing duplicates and dropping indexes outside the sheet prepare both the
    // snapshots and the search for blocks. A request for 5, 2, 3, 3 becomes 2, 3, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= row_count(); }),
               rows.end());
    std::vector<SheetRowSnapshot> removed;
    // Taken before anything is erased, so the indexes are those of the sheet before the removal,
    // in ascending order as restore_rows needs them.
    for (int r : rows)
        removed.push_back({r, rows_[static_cast<std::size_t>(r)], readonly_[static_cast<std::size_t>(r)]});
    // Contiguous blocks from the bottom, so the indexes above stay valid.
    std::size_t end = rows.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        // Extends the block upwards while the indexes are consecutive. For 2, 3, 5 the first pass
        // removes row 5 alone and the second removes rows 2 and 3 in one call.
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const int first = rows[begin];
        const int count = static_cast<int>(end - begin);
        if (listener_)
            listener_->rows_about_to_be_removed(first, count);
        rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
        readonly_.erase(readonly_.begin() + first, readonly_.begin() + first + count);
        if (listener_)
            listener_->rows_removed();
        end = begin;
    }
    return removed;
}

void SheetModel::restore_rows(const std::vector<SheetRowSnapshot>& rows)
{
    // The snapshots must be in ascending order. Putting back 2, 3, 5 in turn lands each on its old
    // index, because the rows above it have already returned.
    for (const SheetRowSnapshot& snap : rows) {
        const int at = std::clamp(snap.index, 0, row_count());
        if (listener_)
            listener_->rows_about_to_be_inserted(at, 1);
        AnnexRow cells = snap.cells;
        cells.resize(headers_.size(), kEmptyCell);
        rows_.insert(rows_.begin() + at, std::move(cells));
        // The saved mask is restored as it was, without applying the row rules again.
        readonly_.insert(readonly_.begin() + at, snap.readonly_mask);
        if (listener_)
            listener_->rows_inserted();
    }
}

// --- Columns ---------------------------------------------------------------------

const SheetDropdown* SheetModel::dropdown_of(int column) const
{
    if (column < 0 || static_cast<std::size_t>(column) >= dropdown_index_.size())
        return nullptr;
    const int i = dropdown_index_[static_cast<std::size_t>(column)];
    return i < 0 ? nullptr : &config_.dropdowns[static_cast<std::size_t>(i)];
}

bool SheetModel::is_numeric_dropdown_column(int column) const
{
    if (!is_dropdown_column(column))
        return false;
    // Without an explicit set of numeric drop-downs, every drop-down column of the annex counts as
    // numeric.
    return !config_.dropdowns_numeric || config_.dropdowns_numeric->count(column) != 0;
}

const std::vector<std::string>* SheetModel::dropdown_options(int column) const
{
    const SheetDropdown* d = dropdown_of(column);
    return d ? &d->options : nullptr;
}

const SheetModel::OptionMap* SheetModel::option_map(int column) const
{
    if (!dropdown_of(column))
        return nullptr;
    // The check above rules out -1, so the position can be used as an index.
    return &option_maps_[static_cast<std::size_t>(dropdown_index_[static_cast<std::size_t>(column)])];
}

bool SheetModel::is_option_text(int column, std::string_view text) const
{
    if (!dropdown_of(column))
        return false;
    const auto& set = option_sets_[static_cast<std::size_t>(dropdown_index_[static_cast<std::size_t>(column)])];
    return set.count(std::string(text)) != 0;
}

std::vector<int> SheetModel::visible_columns() const
{
    std::vector<int> out;
    for (int c = 0; c < column_count(); ++c)
        if (!is_hidden_column(c))
            out.push_back(c);
    return out;
}

std::string SheetModel::dte_unique_column_letters() const
{
    std::string out;
    for (int c : dte_unique_) {
        if (!out.empty())
            out += ", ";
        out += AnnexSheetConfig::column_letter(c);
    }
    return out;
}

int SheetModel::column_width(int column) const
{
    const auto it = config_.column_widths.find(column);
    return it == config_.column_widths.end() ? AnnexSheetConfig::DEFAULT_COLUMN_WIDTH : it->second;
}

SheetModel::OptionMap SheetModel::build_dropdown_id_map(const std::vector<std::string>& options)
{
    // Each option is found by its id as written and by the id without leading zeros: "01 Abc" is
    // stored under "01" and "1". emplace does not overwrite, so when two options share an id the
    // earlier one wins. Blank options get no entry.
    OptionMap map;
    for (const std::string& option : options) {
        if (Utf8Utils::ascii_trimmed(option).empty())
            continue;
        const std::string id = extract_option_id(option);
        map.emplace(id, option);
        map.emplace(normalize_option_id(id), option);  // kept when already present
    }
    return map;
}

std::string SheetModel::extract_option_id(std::string_view text)
{
    // The id is the part before the first blank: "01 Abc" gives "01", and a text without blanks is
    // its own id.
    const std::string t(Utf8Utils::ascii_trimmed(text));
    std::size_t end = 0;
    while (end < t.size() && !Utf8Utils::is_ascii_space(t[end]))
        ++end;
    return t.substr(0, end);
}

std::string SheetModel::normalize_option_id(std::string_view id)
{
    // Strips leading zeros from purely numeric ids and returns others unchanged. The loop leaves
    // the last digit, so "007" becomes "7" and "00" becomes "0".
    if (!Utf8Utils::all_ascii_digits(id))
        return std::string(id);
    std::size_t first = 0;
    while (first + 1 < id.size() && id[first] == '0')
        ++first;
    return std::string(id.substr(first));
}

std::string SheetModel::row_class(int row) const
{
    // The document class sits in column B, index 1; a sheet without that column has no class.
    if (column_count() < 2)
        return {};
    return extract_option_id(text(row, 1));
}

bool SheetModel::is_dte_row(int row) const
{
    // Column B holds a class only in annexes whose configuration says so. Elsewhere the same text
    // there must not lock cells.
    return config_.class_in_column_b && row_class(row) == DTE_CLASS;
}

// --- Values ----------------------------------------------------------------------

std::optional<Decimal> SheetModel::parse_amount(const AnnexCell& value)
{
    if (const auto* d = std::get_if<Decimal>(&value))
        return d->round2();
    if (const auto* n = std::get_if<std::int64_t>(&value))
        return Decimal(*n).round2();
    // Text is the remaining kind of cell. Blanks around it are ignored, and nothing is returned
    // when it is not a number.
    const auto parsed = Decimal::from_string(Utf8Utils::ascii_trimmed(std::get<std::string>(value)));
    if (!parsed)
        return std::nullopt;
    try {
        return parsed->round2();
    } catch (const std::exception&) {
        // A number that parses but cannot be rounded counts as unreadable, so the caller gets no
        // value instead of an exception.
        return std::nullopt;
    }
}

Decimal SheetModel::to_decimal_sheet(const AnnexCell& value)
{
    // Loses the difference between zero and unreadable; callers that must report bad amounts use
    // parse_amount.
    return parse_amount(value).value_or(kZero);
}

// --- Read-only rule --------------------------------------------------------------

bool SheetModel::range_is_excluded(const SheetColumnRange& range) const
{
    // One special column excludes the whole range, not just that column. Date cells must stay
    // editable, while the annex number and the DTE columns get their locks separately in
    // apply_row_rule.
    for (int c : special_.date_cols)
        if (range.contains(c))
            return true;
    if (special_.annex_number_col && range.contains(*special_.annex_number_col))
        return true;
    for (int c : dte_unique_)
        if (range.contains(c))
            return true;
    return false;
}

// Locks or unlocks a row by its document class. With full_sheet a row that is not DTE leaves its
// ranges alone, since the masks have just been cleared. After an edit the same row must unlock
// them, because it may have been DTE before.
void SheetModel::apply_row_rule(int row, bool full_sheet)
{
    const bool dte = is_dte_row(row);
    for (int c : dte_unique_)
        set_read_only(row, c, dte);
    for (const SheetColumnRange& range : config_.readonly_ranges) {
        if (range_is_excluded(range))
            continue;
        // The whole sheet starts editable: only DTE rows lock ranges there.
        if (full_sheet && !dte)
            continue;
        // A configured range may reach past the last header, so it is cut at the column count.
        for (int c = range.first; c <= range.last && c < column_count(); ++c)
            set_read_only(row, c, dte);
    }
    // Locked whatever the class is, since the model supplies this value itself.
    if (special_.annex_number_col)
        set_read_only(row, *special_.annex_number_col, true);
}

void SheetModel::set_readonly_columns()
{
    Batch batch(*this);
    for (int r = 0; r < row_count(); ++r) {
        // Without column B there is no class to read, so the annex number is the only cell that
        // can be locked.
        if (column_count() < 2) {
            if (special_.annex_number_col)
                set_read_only(r, *special_.annex_number_col, true);
            continue;
        }
        apply_row_rule(r, true);
    }
}

void SheetModel::update_row_readonly_status(int row)
{
    if (config_.readonly_ranges.empty() || row < 0 || row >= row_count() || column_count() < 2)
        return;
    // Passes false so that a row that has stopped being DTE gets its ranges unlocked.
    apply_row_rule(row, false);
}

// --- Annex number and dates ------------------------------------------------------

bool SheetModel::row_has_user_content(int row) const
{
    if (row < 0 || row >= row_count())
        return false;
    const AnnexRow& r = rows_[static_cast<std::size_t>(row)];
    for (std::size_t c = 0; c < r.size(); ++c) {
        const int column = static_cast<int>(c);
        // These cells are filled by the model, so a row that holds nothing else still counts as
        // untouched.
        if (is_annex_number_column(column) || is_date_column(column))
            continue;
        // A text cell counts as content as soon as it is not blank, even when it holds "0". The
        // test for zero below applies to numeric cells, which start at zero in a blank row.
        if (const auto* text = std::get_if<std::string>(&r[c])) {
            if (!Utf8Utils::ascii_trimmed(*text).empty())
                return true;
            continue;
        }
        const std::string t = AnnexCellUtils::text(r[c]);
        if (!t.empty() && t != "0" && t != "0.00")
            return true;
    }
    return false;
}

void SheetModel::autofill_annex_number(const std::optional<std::vector<int>>& rows, bool fill_blank_rows)
{
    // Runs over the given rows, or over the whole sheet when none are given. Unless
    // fill_blank_rows is set, rows without user content stay blank, so spare rows do not begin to
    // look used.
    if (!special_.annex_number_col || annex_number_.empty())
        return;
    const int column = *special_.annex_number_col;
    if (column >= column_count())
        return;
    Batch batch(*this);
    auto handle = [&](int r) {
        if (r < 0 || r >= row_count())
            return;
        if (!fill_blank_rows && !row_has_user_content(r))
            return;
        const auto normalized =
            DgiiDocumentRules::validate_and_format_dgii_document("ANNEX_NUMBER", AnnexCellUtils::text(cell(r, column)));
        // Compares the normalised form, so a cell that already means the right number keeps its
        // spelling and sends no change. A blank or invalid value has no match and is overwritten.
        if (normalized.value_or("") != annex_number_)
            write(r, column, annex_number_);
    };
    if (rows) {
        for (int r : *rows)
            handle(r);
    } else {
        for (int r = 0; r < row_count(); ++r)
            handle(r);
    }
}

std::vector<int> SheetModel::prefill_date_columns(const std::vector<int>& rows)
{
    // Returns the rows in which a date was present but invalid. Blank dates are filled with
    // today's without being listed, and valid ones are left as they are.
    std::vector<int> replaced;
    if (special_.date_cols.empty())
        return replaced;
    const std::string today = s(today_text());
    Batch batch(*this);
    for (int r : rows) {
        if (r < 0 || r >= row_count())
            continue;
        bool row_replaced = false;
        for (int c : special_.date_cols) {
            if (c >= column_count())
                continue;
            const std::string value = AnnexCellUtils::trimmed_text(cell(r, c));
            if (value.empty()) {
                write(r, c, today);
            } else if (!TaxesAnnexesDateFormat::is_valid_format(q(value))) {
                qCDebug(lc).noquote() << "Invalid date in row" << r + 1 << "replaced by today's date";
                write(r, c, today);
                row_replaced = true;
            }
        }
        // Added after the column loop, so a row with two bad dates is listed once.
        if (row_replaced)
            replaced.push_back(r);
    }
    return replaced;
}

// --- Editing ---------------------------------------------------------------------

std::string SheetModel::normalize_date_input(std::string_view text)
{
    // Only the first ten characters count, which drops a time that follows a ten-character date.
    const QString t = q(Utf8Utils::ascii_trimmed(text)).left(10);
    if (t.isEmpty())
        return {};
    if (t.contains(QLatin1Char('/')) && TaxesAnnexesDateFormat::is_valid_format(t))
        return s(TaxesAnnexesDateFormat::validate_or_default(t));
    // Anything that is not a valid date with slashes is formatted from its digits. The result may
    // still be incomplete or invalid, so coerce_edit checks it again.
    return s(TaxesAnnexesDateFormat::format_date_digits(t));
}

std::optional<DgiiFieldInfo> SheetModel::dgii_field_info(int row, int column,
                                                         const std::optional<std::string>& type_text) const
{
    // The lists are tried in a fixed order, so a column found in an earlier one ignores the later
    // ones. A column in no list and without a mixed entry yields nothing and is edited as plain
    // text.
    auto in = [column](const std::vector<int>& v) { return std::find(v.begin(), v.end(), column) != v.end(); };
    if (in(dgii_.nit))
        return DgiiFieldInfo{14, true, "NIT"};
    if (in(dgii_.nit_or_nrc))
        return DgiiFieldInfo{14, true, "NIT_OR_NRC"};
    if (in(dgii_.dui))
        return DgiiFieldInfo{9, true, "DUI"};
    // A maximum length of 0 means no limit: begin_edit_text cuts only when it is above zero.
    if (in(dgii_.nrc))
        return DgiiFieldInfo{0, true, "NRC"};
    const auto mixed = dgii_.mixed.find(column);
    if (mixed == dgii_.mixed.end())
        return std::nullopt;
    // The kind depends on the row's type cell, or on type_text when the caller knows a newer type.
    // "1 Abc" gives the id "1" and so a NIT of 14 digits.
    const std::string type = extract_option_id(type_text ? *type_text : text(row, mixed->second));
    if (type == "1")
        return DgiiFieldInfo{14, true, "NIT"};
    if (type == "2")
        return DgiiFieldInfo{9, true, "DUI"};
    // With an unknown or blank type the entry is still limited to 14 digits, but the empty kind
    // makes coerce_edit skip the check.
    return DgiiFieldInfo{14, false, ""};
}

SheetModel::EditCoercion SheetModel::coerce_edit(int row, int column, const std::string& value,
                                                  const SheetEdits* carried) const
{
    // Returns the value to store, without writing it. A result without a value means that the edit
    // is refused.
    EditCoercion out;
    if (is_annex_number_column(column)) {
        // Whatever was typed, the annex's own number is stored.
        out.value = annex_number_;
        return out;
    }
    std::string stored = value;
    if (!Utf8Utils::ascii_trimmed(value).empty()) {
        std::optional<std::string> type_text;
        // When type and number change together, the type in the sheet may still be the old one.
        // With "1" in the cell and "2" among the carried edits, the number is checked as a DUI and
        // not as a NIT.
        if (const auto mixed = dgii_.mixed.find(column); mixed != dgii_.mixed.end() && carried) {
            const auto it = carried->find({row, mixed->second});
            if (it != carried->end())
                type_text = AnnexCellUtils::text(it->second);
        }
        if (const auto info = dgii_field_info(row, column, type_text); info && !info->check_kind.empty()) {
            const auto checked = DgiiDocumentRules::validate_and_format_dgii_document(info->check_kind, value);
            if (!checked)
                return out;  // refused: the cell keeps its value
            stored = *checked;
        }
    }
    if (is_date_column(column)) {
        const std::string normalized = normalize_date_input(value);
        if (!normalized.empty() && TaxesAnnexesDateFormat::is_valid_format(q(normalized))) {
            stored = s(TaxesAnnexesDateFormat::validate_or_default(q(normalized), today()));
        } else {
            // Blank input takes today's date without the flag; unusable input sets it. The stored
            // date is valid afterwards, so the flag is what tells of the replacement, and
            // validate_edits can receive such cells as replaced_dates.
            out.date_replaced = !normalized.empty() || !Utf8Utils::ascii_trimmed(value).empty();
            stored = s(today_text());
        }
    }
    out.value = stored;
    return out;
}

std::string SheetModel::begin_edit_text(int row, int column) const
{
    const std::string value = text(row, column);
    if (is_date_column(column))
        return normalize_date_input(value);
    // Identity numbers open without separators: a DUI shown as 01234567-8 is edited as 012345678.
    // The length limit is applied after the separators are gone, so they do not use up any of it.
    if (const auto info = dgii_field_info(row, column)) {
        std::string t(Utf8Utils::ascii_trimmed(value));
        if (info->digits_only)
            t = s(TaxesAnnexesDateFormat::digits_of(q(t)));
        if (info->max_length > 0)
            t = left_chars(t, info->max_length);
        return t;
    }
    return value;
}

std::optional<std::string> SheetModel::cycle_option(int column, const std::string& current, int step) const
{
    const std::vector<std::string>* options = dropdown_options(column);
    if (!options || options->empty())
        return std::nullopt;
    const int n = static_cast<int>(options->size());
    const std::string t(Utf8Utils::ascii_trimmed(current));
    const auto it = std::find(options->begin(), options->end(), t);
    // A text that is not an option enters the list at the near end: the first option when stepping
    // forward, the last when stepping back.
    if (it == options->end())
        return step > 0 ? options->front() : options->back();
    const int at = static_cast<int>(it - options->begin());
    // The remainder of a negative number is negative in C++, hence the added n. With three
    // options, stepping back from 0 gives -1, then 2, the last one.
    return (*options)[static_cast<std::size_t>(((at + step) % n + n) % n)];
}

// --- Edit pass -------------------------------------------------------------------

SheetModel::EditPassResult SheetModel::validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates)
{
    // The edits must already be in the sheet, because the steps below read classes and amounts
    // from the cells. Values changed here are also written back into edited, so the caller sees
    // what was stored. Entries outside the sheet are skipped.
    EditPassResult result;
    Batch batch(*this);
    auto inside = [this](const SheetCellRef& ref) {
        return ref.row >= 0 && ref.row < row_count() && ref.column >= 0 && ref.column < column_count();
    };

    // Option ids typed into drop-down columns become their option texts.
    for (auto& [ref, value] : edited) {
        if (!inside(ref) || !is_dropdown_column(ref.column))
            continue;
        const std::string t = AnnexCellUtils::trimmed_text(value);
        if (t.empty() || is_option_text(ref.column, t))
            continue;
        const OptionMap& map = *option_map(ref.column);
        // The text is tried as typed first, then without leading zeros: "01" finds an option with
        // the id "1" on the second try. A text that matches neither stays as it is.
        auto it = map.find(t);
        if (it == map.end())
            it = map.find(normalize_option_id(t));
        if (it == map.end())
            continue;
        // Done before the class step below, so row_class reads the id of the option and not the
        // spelling that was typed.
        write(ref.row, ref.column, it->second);
        value = it->second;
    }

    // Dates: zero-padded, or today's with the row listed in the warning.
    std::set<int> invalid_rows;
    const std::string today = s(today_text());
    for (auto& [ref, value] : edited) {
        if (!inside(ref) || !is_date_column(ref.column))
            continue;
        const std::string t = AnnexCellUtils::trimmed_text(value);
        // A blank date takes today's without a warning; only a non-blank invalid one puts its row
        // in invalid_rows.
        std::string stored = today;
        if (!t.empty() && TaxesAnnexesDateFormat::is_valid_format(q(t)))
            stored = s(TaxesAnnexesDateFormat::validate_or_default(q(t), this->today()));
        else if (!t.empty())
            invalid_rows.insert(ref.row);
        write(ref.row, ref.column, stored);
        value = stored;
    }
    // These cells already hold today's date and pass the check above, so their rows have to be
    // added separately.
    for (const SheetCellRef& ref : replaced_dates)
        if (inside(ref))
            invalid_rows.insert(ref.row);
    result.invalid_date_rows.assign(invalid_rows.begin(), invalid_rows.end());

    // A changed class may lock or unlock the row's DTE cells.
    for (const auto& [ref, value] : edited)
        if (inside(ref) && ref.column == 1)
            update_row_readonly_status(ref.row);

    // Amounts as decimals, then the totals of every row they belong to.
    if (config_.totals != SheetTotalsKind::none) {
        std::set<int> marked;
        for (auto& [ref, value] : edited) {
            if (!inside(ref) || !is_totals_input_column(ref.column))
                continue;
            const Decimal amount = to_decimal_sheet(cell(ref.row, ref.column));
            write(ref.row, ref.column, amount);
            value = amount;
            // A set, so a row with several edited amounts is recalculated once, after its amounts
            // have all been converted.
            marked.insert(ref.row);
        }
        for (int r : marked)
            if (recalculate_totals(r))
                result.recalculated_rows.insert(r);
    }

    std::vector<int> rows;
    // Skips a row equal to the one before it. A row that came up twice would only be checked
    // twice, as filling the number is repeatable.
    for (const auto& [ref, value] : edited)
        if (inside(ref) && (rows.empty() || rows.back() != ref.row))
            rows.push_back(ref.row);
    // Passes false, so a row whose edit left it without user content does not get the number.
    autofill_annex_number(rows, false);
    return result;
}

bool SheetModel::recalculate_totals(int row)
{
    if (row < 0 || row >= row_count())
        return false;
    // Blank, missing or unreadable cells count as zero, so a partly filled row still gets totals.
    auto at = [&](std::string_view letter) { return to_decimal_sheet(cell(row, AnnexSheetConfig::column_index(letter))); };
    auto put = [&](std::string_view letter, const Decimal& value) {
        write(row, AnnexSheetConfig::column_index(letter), value.round2());
    };
    try {
        switch (config_.totals) {
        case SheetTotalsKind::none:
            return false;
        case SheetTotalsKind::purchases: {
            const Decimal taxed = at("J") + at("K") + at("L") + at("M");
            put("N", taxed * kVat);
            put("O", at("G") + at("H") + at("I") + taxed);
            return true;
        }
        case SheetTotalsKind::consumer_sales: {
            // T is the plain sum of K to S; no tax is worked out for this annex.
            Decimal total = kZero;
            for (std::string_view l : {"K", "L", "M", "N", "O", "P", "Q", "R", "S"})
                total += at(l);
            put("T", total);
            return true;
        }
        case SheetTotalsKind::sales_contributor: {
            // The tax applies to N alone, but the total takes in J to M as well. With J 50 and N
            // 200, O becomes 26.00 and P becomes 276.00.
            const Decimal on_behalf = at("N");
            put("N", on_behalf);
            // The total adds the debit as the sheet shows it, so it matches the filed cells.
            const Decimal debit = (on_behalf * kVat).round2();
            put("O", debit);
            put("P", at("J") + at("K") + at("L") + at("M") + on_behalf + debit);
            return true;
        }
        }
    } catch (const std::exception& ex) {
        // A failed calculation is logged and the row is reported as not recalculated. Cells
        // written before the exception keep their new values.
        qCCritical(lc).noquote() << "Error recalculating the totals of annex" << q(annex_) << "row" << row + 1 << ":"
                                 << QString::fromUtf8(ex.what());
    }
    return false;
}

// --- Export helpers --------------------------------------------------------------

bool SheetModel::is_meaningful(const AnnexCell& cell)
{
    // Zero is recognised by its text, so just "0" and "0.00" count as no data, besides blanks.
    const std::string t = AnnexCellUtils::trimmed_text(cell);
    return !t.empty() && t != "0" && t != "0.00";
}

const std::vector<int>& SheetModel::data_columns(std::size_t length) const
{
    // The answer depends only on the row length, as the configuration does not change, so it is
    // kept per length for the row checks of an export.
    const auto cached = data_columns_cache_.find(length);
    if (cached != data_columns_cache_.end())
        return cached->second;
    // Drop-downs and read-only ranges can be filled without the user having entered a document, so
    // they do not prove that a row holds data.
    std::set<int> excluded;
    for (const SheetDropdown& d : config_.dropdowns)
        excluded.insert(d.column);
    for (const SheetColumnRange& r : config_.readonly_ranges)
        for (int c = r.first; c <= r.last; ++c)
            excluded.insert(c);
    // A required column does count as data, even when it is a drop-down or lies in a read-only
    // range.
    for (int c : config_.required_columns)
        if (!is_date_column(c))
            excluded.erase(c);
    std::vector<int> columns;
    // When nothing is excluded the list stays empty, which is_row_empty takes as a sign that one
    // meaningful cell of whatever kind is enough.
    if (!excluded.empty())
        for (int c = 0; c < static_cast<int>(length); ++c)
            // Dates are filled in advance, so they never make a row hold data
            // (the second date column of the third-parties annex would otherwise).
            if (!excluded.count(c) && !is_annex_number_column(c) && !is_date_column(c))
                columns.push_back(c);
    return data_columns_cache_.emplace(length, std::move(columns)).first->second;
}

bool SheetModel::is_row_empty(const AnnexRow& row) const
{
    // A row of blanks and zeros is empty in every annex. Otherwise the data columns decide, so a
    // row with just a date, an annex number and a chosen option can still be empty.
    if (std::none_of(row.begin(), row.end(), [](const AnnexCell& c) { return is_meaningful(c); }))
        return true;
    const std::vector<int>& columns = data_columns(row.size());
    if (columns.empty())
        return false;
    return std::none_of(columns.begin(), columns.end(),
                        [&](int c) { return is_meaningful(row[static_cast<std::size_t>(c)]); });
}

bool SheetModel::is_row_partial(const AnnexRow& row, std::vector<int>* missing_required) const
{
    // An empty row is not partial, and missing_required is left untouched for it.
    if (is_row_empty(row))
        return false;
    std::vector<int> missing;
    for (int c : config_.required_columns) {
        const AnnexCell* cell = AnnexCellUtils::at(row, static_cast<std::size_t>(c));
        // A required cell is missing when it is blank or past the end of the row. A zero counts as
        // present here; amounts are judged below.
        if (!cell || AnnexCellUtils::trimmed_text(*cell).empty())
            missing.push_back(c);
    }
    if (missing_required)
        *missing_required = missing;
    if (!missing.empty())
        return true;
    if (!config_.numeric_range)
        return false;
    // With the required cells present, the row is still partial when no amount in this range
    // differs from zero. The first one that does makes it complete.
    for (int c = config_.numeric_range->first; c <= config_.numeric_range->last; ++c) {
        const AnnexCell* cell = AnnexCellUtils::at(row, static_cast<std::size_t>(c));
        if (!cell)
            continue;
        if (AnnexCellUtils::is_empty_or_zero(*cell))
            continue;
        const std::string t = AnnexCellUtils::trimmed_text(*cell);
        if (t.empty() || t == "0" || t == "0.00")
            continue;
        return false;
    }
    return true;
}

void SheetModel::ensure_annex_number_for_rows(AnnexRows& rows) const
{
    // Works on the caller's rows and not on the sheet, so an export can complete its copy without
    // changing the model.
    if (!special_.annex_number_col || annex_number_.empty())
        return;
    const std::size_t column = static_cast<std::size_t>(*special_.annex_number_col);
    for (AnnexRow& row : rows) {
        // Empty rows stay without the number, so they are not turned into rows that seem to be
        // filled in.
        if (is_row_empty(row))
            continue;
        // Rows from elsewhere may be shorter than the sheet and are widened just far enough to
        // reach the column.
        if (row.size() <= column)
            row.resize(column + 1, kEmptyCell);
        const auto normalized =
            DgiiDocumentRules::validate_and_format_dgii_document("ANNEX_NUMBER", AnnexCellUtils::text(row[column]));
        if (normalized.value_or("") != annex_number_)
            row[column] = annex_number_;
    }
}

AnnexRows SheetModel::non_empty_rows() const
{
    // Returns copies in sheet order, so callers can change them freely; positions in the result no
    // longer match sheet rows once an empty row has been skipped.
    AnnexRows out;
    for (const AnnexRow& row : rows_)
        if (!is_row_empty(row))
            out.push_back(row);
    return out;
}

}  // namespace merovan
