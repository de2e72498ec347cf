#include "merovan/models/annex/annex_file_writer.h"

#include <xlsxwriter.h>

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <locale.h>

#include <algorithm>

#include "merovan/models/dte/xlsx_header_format.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/utf8_utils.h"
#include "merovan/utils/platform/atomic_file.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "taxes_annexes_model")

constexpr double kAmountWidth = 15;
// The widest column the format allows: the writer stores wider ones modulo 256.
constexpr std::size_t kMaxColumnWidth = 255;
constexpr double kHeaderHeight = 40;
constexpr lxw_col_t kLastFilterColumn = 25;  // Z

bool needs_quotes(std::string_view s)
{
    return s.find_first_of(";\"\r\n") != std::string_view::npos;
}

void append_csv_cell(std::string& out, const std::string& text)
{
    if (!needs_quotes(text)) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The libxlsxwriter of the system prints numbers with the C library, which
// follows the thread's LC_NUMERIC: a comma locale would write "12,5" into
// the sheet. The writer runs under the C locale on its own thread only.
#if defined(_WIN32)
class CNumericLocale {
public:
    CNumericLocale() : previous_mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE))
    {
        if (const char* current = setlocale(LC_NUMERIC, nullptr))
            previous_ = current;
        setlocale(LC_NUMERIC, "C");
    }
    ~CNumericLocale()
    {
        if (!previous_.empty())
            setlocale(LC_NUMERIC, previous_.c_str());
        _configthreadlocale(previous_mode_);
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    int previous_mode_ = 0;
    std::string previous_;
};
#else
class CNumericLocale {
public:
    CNumericLocale()
    {
        c_ = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (c_)
            previous_ = uselocale(c_);
    }
    ~CNumericLocale()
    {
        if (c_) {
            uselocale(previous_);
            freelocale(c_);
        }
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t c_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};
#endif

// Raises the writer's error as a failure of the whole file.
void check(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
}

void write_sheet(lxw_workbook* book, const AnnexRows& rows, const AnnexHeaders& headers)
{
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    if (!sheet)
        throw std::runtime_error("cannot add the worksheet");

    lxw_format* header = XlsxHeaderFormat::add_to(book);
    lxw_format* amount = workbook_add_format(book);
    format_set_num_format(amount, "0.00");

    check(worksheet_set_row(sheet, 0, kHeaderHeight, nullptr), "header row");
    for (std::size_t c = 0; c < headers.size(); ++c)
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), header), "header");
    check(worksheet_autofilter(sheet, 0, 0, 0, kLastFilterColumn), "auto-filter");

    std::size_t columns = headers.size();
    std::vector<bool> numeric;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const AnnexRow& row = rows[r];
        columns = std::max(columns, row.size());
        numeric.resize(columns, false);
        const auto excel_row = static_cast<lxw_row_t>(r + 1);
        for (std::size_t c = 0; c < row.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            const AnnexCell& cell = row[c];
            if (const auto* d = std::get_if<Decimal>(&cell)) {
                numeric[c] = true;
                check(worksheet_write_number(sheet, excel_row, col, d->round2().to_double(), amount), "amount");
            } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
                check(worksheet_write_number(sheet, excel_row, col, static_cast<double>(*n), nullptr), "number");
            } else {
                // Always a string cell: names come from received DTEs, and a
                // text beginning with "=" must stay text.
                const auto& s = std::get<std::string>(cell);
                if (!s.empty())
                    check(worksheet_write_string(sheet, excel_row, col, s.c_str(), nullptr), "text");
            }
        }
    }
    numeric.resize(columns, false);
    for (std::size_t c = 0; c < columns; ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        if (numeric[c]) {
            check(worksheet_set_column(sheet, col, col, kAmountWidth, nullptr), "column width");
            continue;
        }
        std::size_t width = 0;
        if (c < headers.size())
            width = Utf8Utils::code_points(headers[c]);
        if (!rows.empty() && c < rows.front().size() && !AnnexCellUtils::is_empty_or_zero(rows.front()[c]))
            width = std::max(width, Utf8Utils::code_points(AnnexCellUtils::text(rows.front()[c])));
        const std::size_t wanted = std::min(width + 2, kMaxColumnWidth);
        check(worksheet_set_column(sheet, col, col, static_cast<double>(wanted), nullptr), "column width");
    }
}

}  // namespace

std::string AnnexFileWriter::csv_text(const AnnexRows& rows)
{
    std::string out;
    out.reserve(rows.size() * 256);
    for (const AnnexRow& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c)
                out.push_back(';');
            if (const auto* s = std::get_if<std::string>(&row[c]))
                append_csv_cell(out, *s);
            else
                out += AnnexCellUtils::text(row[c]);
        }
        out += "\r\n";
    }
    return out;
}

AnnexFileResult AnnexFileWriter::generate_csv_annex(const AnnexRows& rows, const std::filesystem::path& path)
{
    std::string error;
    if (!AtomicFile::write(path, csv_text(rows), &error)) {
        qCCritical(lc).noquote() << "An error occurred while creating the CSV file:" << QString::fromStdString(error);
        return {};
    }
    return {true, path};
}

AnnexFileResult AnnexFileWriter::generate_xlsx_annex(const AnnexRows& rows, const std::filesystem::path& path,
                                                     const AnnexHeaders& headers)
{
    const CNumericLocale c_numbers;
    std::string failure;
    // The writer needs a file name of its own; it writes the workbook in a
    // private scratch folder, and the file the user named is then replaced
    // atomically like every other file the program writes.
    QTemporaryDir scratch;
    std::optional<std::string> bytes;
    if (!scratch.isValid()) {
        failure = "cannot make a scratch folder: " + scratch.errorString().toStdString();
    } else {
        const std::filesystem::path workbook_path = PathUtils::from_qstring(scratch.path()) / "workbook.xlsx";
        const std::string workbook_text = PathUtils::to_utf8(workbook_path);
        lxw_workbook_options options{};
        options.constant_memory = LXW_FALSE;
        options.tmpdir = nullptr;
        options.use_zip64 = LXW_FALSE;
        lxw_workbook* book = workbook_new_opt(workbook_text.c_str(), &options);
        if (!book) {
            failure = "cannot create the workbook";
        } else {
            try {
                write_sheet(book, rows, headers);
            } catch (const std::exception& ex) {
                failure = ex.what();
            }
            const lxw_error closed = workbook_close(book);
            if (failure.empty() && closed != LXW_NO_ERROR)
                failure = std::string("cannot save the workbook: ") + lxw_strerror(closed);
        }
        if (failure.empty()) {
            std::string error;
            bytes = AtomicFile::read(workbook_path, &error);
            if (!bytes)
                failure = "cannot read the workbook back: " + error;
        }
    }
    if (failure.empty()) {
        std::string error;
        if (!AtomicFile::write(path, *bytes, &error))
            failure = error;
    }
    if (!failure.empty()) {
        qCCritical(lc).noquote() << "An error occurred while saving the XLSX file:" << QString::fromStdString(failure);
        return {};
    }
    return {true, path};
}

}  // namespace merovan
