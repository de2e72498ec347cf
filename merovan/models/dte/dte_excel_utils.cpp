/*
 * Writes table rows into a one-sheet workbook with libxlsxwriter: first the header, then the rows,
 * then the column widths, which depend on the widest row. A cell's treatment follows from its
 * column position, so rows must arrive in the export column order. Text that is no number in an
 * amount column throws, and write_dte_table turns that into an error result and removes the file.
 * The workbook is saved, and its memory released, only by workbook_close, which therefore has to
 * run on every path once the workbook exists.
 */
#include "merovan/models/dte/dte_excel_utils.h"

#include <xlsxwriter.h>

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

#include "merovan/models/dte/dte_table_columns.h"
#include "merovan/models/dte/xlsx_header_format.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_excel_utils")

// Export columns: A..Q, and R for the purchase tables.
constexpr lxw_col_t kIdentificationColumn = COL_IDENTIFICATION;  // F
constexpr lxw_col_t kFirstAmountColumn = COL_NET_AMOUNT;         // H
constexpr lxw_col_t kLastAmountColumn = COL_TOTAL;               // P
// In Excel's width unit, roughly the number of characters that fit.
constexpr double kAmountWidth = 15;

// A Decimal is given unrounded here, unlike in amount_of.
std::string text_of(const DteTableValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return std::get<Decimal>(value).to_string();
}

// The value as a number of the amount columns; fails for text that is no number.
double amount_of(const DteTableValue& value, std::size_t row, lxw_col_t col)
{
    // Rounds while the value is still decimal, before the conversion to double. The cell format
    // "0.00" changes only the display, so without this the stored value could carry more decimals
    // than the sheet shows.
    if (const auto* d = std::get_if<Decimal>(&value))
        return d->round2().to_double();
    const auto& text = std::get<std::string>(value);
    auto d = Decimal::from_string(text);
    // The message names the cell as Excel shows it: index 0 is row 2, because of the header and
    // counting from one, and column 7 becomes 'A' + 7 = "H". The single letter is enough because
    // only amount columns get here.
    if (!d)
        throw std::invalid_argument("Row " + std::to_string(row + 2) + ", column " + std::string(1, char('A' + col)) +
                                    ": '" + text + "' is not a number");
    return d->round2().to_double();
}

// The rows below the header: amounts as numbers of two decimals, the
// identification column as text; the widest row's width (at least the header's).
lxw_col_t write_rows(lxw_worksheet* sheet, const std::vector<std::vector<DteTableValue>>& rows, lxw_col_t header_width,
                     lxw_format* text_format, lxw_format* amount_format)
{
    // Starting from the header's width lets an export without rows still get its columns sized.
    lxw_col_t widest = header_width;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        widest = std::max<lxw_col_t>(widest, static_cast<lxw_col_t>(row.size()));
        for (lxw_col_t c = 0; c < row.size(); ++c) {
            const lxw_row_t excel_row = static_cast<lxw_row_t>(r + 1);
            // Tested before the value's type, so an amount that arrives as text is converted too
            // and Excel can sum the column.
            if (c >= kFirstAmountColumn && c <= kLastAmountColumn) {
                worksheet_write_number(sheet, excel_row, c, amount_of(row[c], r, c), amount_format);
            } else if (c == kIdentificationColumn) {
                // Written as a string so that leading zeros survive; the "@" format keeps the cell
                // as text when a user edits it.
                worksheet_write_string(sheet, excel_row, c, text_of(row[c]).c_str(), text_format);
            } else if (const auto* d = std::get_if<Decimal>(&row[c])) {
                // Outside the amount columns a Decimal keeps all its places and gets no number
                // format.
                worksheet_write_number(sheet, excel_row, c, d->to_double(), nullptr);
            } else {
                const auto& s = std::get<std::string>(row[c]);
                if (!s.empty())
                    worksheet_write_string(sheet, excel_row, c, s.c_str(), nullptr);
            }
        }
    }
    return widest;
}

// Amount columns a fixed width; the others as wide as their title or first value.
void set_column_widths(lxw_worksheet* sheet, const std::vector<std::vector<DteTableValue>>& rows,
                       const std::vector<std::pair<std::string, std::string>>& header_map, lxw_col_t widest)
{
    for (lxw_col_t c = 0; c < widest; ++c) {
        if (c >= kFirstAmountColumn && c <= kLastAmountColumn) {
            worksheet_set_column(sheet, c, c, kAmountWidth, nullptr);
            continue;
        }
        std::size_t width = 0;
        bool any = false;
        if (c < header_map.size() && !header_map[c].second.empty()) {
            // Counts characters, not bytes: "Código" is 6 wide although it takes 7 bytes in UTF-8.
            width = Utf8Utils::code_points(header_map[c].second);
            any = true;
        }
        if (!rows.empty() && c < rows.front().size()) {
            // Only the first row is measured, so a longer value further down does not widen the
            // column.
            const std::string first = text_of(rows.front()[c]);
            if (!first.empty()) {
                width = std::max(width, Utf8Utils::code_points(first));
                any = true;
            }
        }
        // Two characters of padding: a title of 6 and a first value of 10 give a width of 12. With
        // neither, the column keeps Excel's default width.
        if (any)
            worksheet_set_column(sheet, c, c, static_cast<double>(width + 2), nullptr);
    }
}

}  // namespace

std::pair<bool, std::string> DteExcelUtils::write_dte_table(
    const std::vector<std::vector<DteTableValue>>& rows,
    const std::vector<std::pair<std::string, std::string>>& header_map, const std::filesystem::path& file_path,
    std::string_view table)
{
    const bool purchases = DteTableRow::is_purchase_table(table);
    // Zero-based, and set by the kind of table rather than by the length of header_map.
    const lxw_col_t last_filter_column = purchases ? 17 : 16;  // R or Q

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    const std::string path = file_path.string();
    lxw_workbook* raw = workbook_new_opt(path.c_str(), &options);
    if (!raw)
        return {false, "Cannot create the workbook " + path};
    lxw_worksheet* sheet = workbook_add_worksheet(raw, nullptr);

    // The formats belong to the workbook and are freed with it, so they need no release of their
    // own.
    lxw_format* header = XlsxHeaderFormat::add_to(raw);
    lxw_format* text_format = workbook_add_format(raw);
    format_set_num_format(text_format, "@");
    lxw_format* amount_format = workbook_add_format(raw);
    format_set_num_format(amount_format, "0.00");

    try {
        worksheet_autofilter(sheet, 0, 0, 0, last_filter_column);
        lxw_col_t col = 0;
        // Titles are placed by their order in header_map; the key plays no part.
        for (const auto& [key, text] : header_map)
            worksheet_write_string(sheet, 0, col++, text.c_str(), header);
        const lxw_col_t widest =
            write_rows(sheet, rows, static_cast<lxw_col_t>(header_map.size()), text_format, amount_format);
        set_column_widths(sheet, rows, header_map, widest);
    } catch (const std::exception& ex) {
        // Closing comes first because it frees the workbook but also writes the file; removing
        // before it would leave an incomplete export behind. The error_code overload keeps a
        // failed removal from throwing out of the handler.
        workbook_close(raw);
        std::error_code ec;
        std::filesystem::remove(file_path, ec);
        qCWarning(lc) << "Excel export failed:" << ex.what();
        return {false, ex.what()};
    }
    // The file is written here, so a full disk or a locked target shows up only now. The pointer
    // must not be used afterwards.
    const lxw_error error = workbook_close(raw);
    if (error != LXW_NO_ERROR)
        return {false, std::string("Cannot save the workbook: ") + lxw_strerror(error)};
    return {true, ""};
}

}  // namespace merovan
