#include <gtest/gtest.h>

#include <QProcess>

#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/utils/platform/atomic_file.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

Decimal dec(const char* text)
{
    return *Decimal::from_string(text);
}

// The column width libxlsxwriter stores for a width in characters.
std::string stored_width(double characters)
{
    const int pixels = static_cast<int>(characters * 7 + 0.5) + 5;
    const double width = std::trunc(pixels / 7.0 * 256) / 256;
    char text[32];
    std::snprintf(text, sizeof text, "%.16g", width);
    return text;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class AnnexFiles : public ::testing::Test {
protected:
    DteStoreFixture fx;
    TempDir out;
    TaxesAnnexesModel model{fx.context(), "2025", "03", fx.business_id(), "_purchases", "_purchases"};
};

TEST_F(AnnexFiles, CsvIsTheFilingFormat)
{
    const AnnexRows rows = {
        {std::string("14/03/2025"), std::string("Pan; Dulce"), dec("12.5"), std::int64_t{0}, std::string("")},
        {std::string("Dice \"hola\""), std::string("dos\r\nlíneas"), dec("0"), dec("1234.567"), std::string("x")},
    };
    const auto written = model.generate_file_annex(rows, "csv", out / "F07_COMPRAS_2025_03.csv");
    ASSERT_TRUE(written.written);
    EXPECT_EQ(written.path, out / "F07_COMPRAS_2025_03.csv");
    EXPECT_EQ(read_file(out / "F07_COMPRAS_2025_03.csv"),
              "14/03/2025;\"Pan; Dulce\";12.50;0;\r\n"
              "\"Dice \"\"hola\"\"\";\"dos\r\nlíneas\";0.00;1234.57;x\r\n");
}

TEST_F(AnnexFiles, NothingIsWrittenForNoRowsAndFailuresAreReported)
{
    EXPECT_FALSE(model.generate_file_annex({}, "csv", out / "empty.csv").written);
    EXPECT_FALSE(fs::exists(out / "empty.csv"));
    const AnnexRows rows = {{std::string("a")}};
    LogCapture log;
    EXPECT_FALSE(model.generate_file_annex(rows, "csv", out / "missing" / "a.csv").written);
    EXPECT_EQ(log.count(QtCriticalMsg, "An error occurred while creating the CSV file"), 1u);
    const auto xlsx = model.generate_file_annex(rows, "xlsx", out / "missing" / "a.xlsx", AnnexHeaders{"A"});
    EXPECT_FALSE(xlsx.written);
    EXPECT_FALSE(xlsx.path);
    EXPECT_EQ(log.count(QtCriticalMsg, "An error occurred while saving the XLSX file"), 1u);

    // A failed write leaves the earlier file whole.
    write_file(out / "kept.xlsx", "earlier");
    const AnnexRows too_long = {{std::string(40000, 'x')}};
    EXPECT_FALSE(model.generate_file_annex(too_long, "xlsx", out / "kept.xlsx", AnnexHeaders{"A"}).written);
    EXPECT_EQ(read_file(out / "kept.xlsx"), "earlier");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path()))
        ++files;
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

TEST_F(AnnexFiles, XlsxHeaderStyleFilterWidthsAndCellTypes)
{
    const AnnexHeaders headers = {"Fecha de Emision", "Nombre del Proveedor", "Compras Internas Gravadas", "Cero",
                                  "Largo"};
    const AnnexRows rows = {
        {std::string("14/03/2025"), std::string("=HYPERLINK(\"http://x\",\"y\")"), dec("100"), std::int64_t{0},
         std::string("un texto bastante más largo que el título")},
        {std::string("15/03/2025"), std::string("+cmd|' /C calc'!A0"), std::string(""), std::int64_t{0},
         std::string("")},
    };
    const fs::path path = out / "F07_COMPRAS_2025_03.xlsx";
    ASSERT_TRUE(model.generate_file_annex(rows, "xlsx", path, headers).written);

    const std::string sheet = read_zip_entry(path, "xl/worksheets/sheet1.xml").value_or("");
    const std::string strings = read_zip_entry(path, "xl/sharedStrings.xml").value_or("");
    const std::string styles = read_zip_entry(path, "xl/styles.xml").value_or("");
    ASSERT_FALSE(sheet.empty());
    EXPECT_NE(sheet.find("<autoFilter ref=\"A1:Z1\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<row r=\"1\" spans=\"1:5\" ht=\"40\" customHeight=\"1\">"), std::string::npos) << sheet;
    // Texts are string cells, never formulas, whatever they begin with.
    EXPECT_EQ(sheet.find("<f>"), std::string::npos);
    EXPECT_NE(strings.find("<t>=HYPERLINK(\"http://x\",\"y\")</t>"), std::string::npos) << strings;
    EXPECT_NE(strings.find("<t>+cmd|' /C calc'!A0</t>"), std::string::npos);
    EXPECT_EQ(count(sheet, "t=\"s\""), 5u + 5u);  // headers, and the texts of the rows (empty ones left out)
    // Amounts are numbers with the two-place format; the number 0 a plain number.
    EXPECT_NE(sheet.find("<c r=\"C2\" s=\"2\"><v>100</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"D2\"><v>0</v></c>"), std::string::npos);
    EXPECT_NE(styles.find("formatCode=\"0.00\""), std::string::npos);
    // The header style: bold black on a solid 33CCCC fill, wrapped and centred.
    EXPECT_NE(styles.find("<patternFill patternType=\"solid\"><fgColor rgb=\"FF33CCCC\"/>"), std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<b/><sz val=\"11\"/><color rgb=\"FF000000\"/>"), std::string::npos) << styles;
    EXPECT_NE(styles.find("<alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/>"), std::string::npos);
    // Widths: the amount column 15; the others the longer of header and first row, plus 2.
    const auto col = [&](int n, double characters) {
        return "<col min=\"" + std::to_string(n) + "\" max=\"" + std::to_string(n) + "\" width=\"" +
               stored_width(characters) + "\"";
    };
    EXPECT_NE(sheet.find(col(1, 16 + 2)), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(col(2, 26 + 2)), std::string::npos);  // the formula-like text, 26 characters
    EXPECT_NE(sheet.find(col(3, 15)), std::string::npos);
    EXPECT_NE(sheet.find(col(4, 4 + 2)), std::string::npos);   // a zero counts as nothing
    EXPECT_NE(sheet.find(col(5, 41 + 2)), std::string::npos);  // characters, not bytes
}

// Text columns are as wide as their longest first cells plus 2, up to the
// format's 255: the writer would store a wider one modulo 256.
TEST_F(AnnexFiles, XlsxTextWidthsStopAtTheFormatsMaximum)
{
    const struct {
        std::size_t characters;
        double width;
    } cases[] = {{252, 254}, {253, 255}, {254, 255}, {269, 255}, {300, 255}, {600, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        const AnnexRows rows = {{std::string(c.characters, 'd')}};
        const fs::path path = out / "wide.xlsx";
        ASSERT_TRUE(model.generate_file_annex(rows, "xlsx", path, AnnexHeaders{"Descripción Compra"}).written);
        const std::string sheet = read_zip_entry(path, "xl/worksheets/sheet1.xml").value_or("");
        EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"" + stored_width(c.width) + "\""), std::string::npos)
            << sheet.substr(0, 600);
    }
}

std::vector<fs::path>& replaced_files()
{
    static std::vector<fs::path> files;
    return files;
}

// Both writers replace their file through the platform layer's atomic
// replace, which tells its hook of every file it replaced.
TEST_F(AnnexFiles, BothWritersReplaceTheirFileAtomically)
{
    replaced_files().clear();
    AtomicFile::set_replaced_hook([](const fs::path& path) { replaced_files().push_back(path); });
    const AnnexRows rows = {{std::string("a"), dec("1.5")}};
    write_file(out / "a.xlsx", "earlier");
    const bool xlsx = model.generate_file_annex(rows, "xlsx", out / "a.xlsx", AnnexHeaders{"A", "B"}).written;
    const bool csv = model.generate_file_annex(rows, "csv", out / "a.csv").written;
    AtomicFile::set_replaced_hook(nullptr);
    ASSERT_TRUE(xlsx && csv);
    EXPECT_EQ(replaced_files(), (std::vector<fs::path>{out / "a.xlsx", out / "a.csv"}));
    EXPECT_TRUE(read_zip_entry(out / "a.xlsx", "xl/worksheets/sheet1.xml"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path()))
        ++files;
    EXPECT_EQ(files, 2u);  // no temporary left beside them
}

// A locale that writes decimals with a comma, compiled for the test into a
// folder that LOCPATH names (the C library reads it at every setlocale).
const char* comma_locale(const fs::path& folder)
{
    QProcess::execute("localedef",
                      {"-i", "es_ES", "-f", "UTF-8", QString::fromStdString((folder / "es_ES.UTF-8").string())});
    qputenv("LOCPATH", QByteArray::fromStdString(folder.string()));
    return "es_ES.UTF-8";
}

TEST_F(AnnexFiles, DecimalsUseAPointWhateverTheLocale)
{
    const char* locale = comma_locale(out.path());
    const bool switched = std::setlocale(LC_NUMERIC, locale) != nullptr;
    qunsetenv("LOCPATH");
    ASSERT_TRUE(switched) << "localedef could not build " << locale;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    const std::string printed = probe;
    const AnnexRows rows = {{std::string("a"), dec("1234.5")}};
    const bool csv = model.generate_file_annex(rows, "csv", out / "a.csv").written;
    const bool xlsx = model.generate_file_annex(rows, "xlsx", out / "a.xlsx", AnnexHeaders{"A", "B"}).written;
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ(printed, "2,5");  // the locale is in force
    ASSERT_TRUE(csv && xlsx);
    EXPECT_EQ(read_file(out / "a.csv"), "a;1234.50\r\n");
    EXPECT_NE(read_zip_entry(out / "a.xlsx", "xl/worksheets/sheet1.xml").value_or("").find("<v>1234.5</v>"),
              std::string::npos);
}

TEST_F(AnnexFiles, CsvOpensWithTheFirstEncodingThatReadsIt)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string encoding;
        std::string first_cell;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"UTF-8 with a mark",
         "\xEF\xBB\xBF"
         "Año;1\r\n",
         "utf-8", "Año", false},
        {"Windows-1252",
         "PE\xD1"
         "A;\x93"
         "x\x94\r\n",
         "cp1252", "PEÑA", true},
        {"a byte Windows-1252 leaves undefined", "Jos\xE9\x81;1\r\n", "iso-8859-1", "José\xC2\x81", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out / "in.csv", c.bytes);
        LogCapture log;
        auto reader = TaxesAnnexesModel::open_csv_with_fallback(out / "in.csv");
        ASSERT_TRUE(reader) << reader.message();
        EXPECT_EQ(reader->encoding(), c.encoding);
        const auto row = reader->read_row(';');
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((**row)[0], c.first_cell);
        EXPECT_EQ(log.count(QtWarningMsg, "CSV fallback encoding used: '" + c.encoding + "'"), c.warned ? 1u : 0u);
    }
    EXPECT_FALSE(TaxesAnnexesModel::open_csv_with_fallback(out / "absent.csv"));
}

TEST_F(AnnexFiles, CsvReaderDecodesLazilyAndSplitsQuotedRecords)
{
    // Valid UTF-8 for the first 2048 characters, a stray byte after them: the
    // file opens as UTF-8 and the read that meets the byte fails.
    std::string text = "\"a;b\";\"dice \"\"sí\"\"\";\"dos\r\nlíneas\"\r\n\r\n;;\nfin";
    write_file(out / "quoted.csv", text);
    auto reader = TaxesAnnexesModel::open_csv_with_fallback(out / "quoted.csv");
    ASSERT_TRUE(reader);
    const auto first = reader->read(3);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "\"a;");
    reader->rewind();
    std::vector<std::vector<std::string>> rows;
    for (;;) {
        auto row = reader->read_row(';');
        ASSERT_TRUE(row) << row.message();
        if (!*row)
            break;
        rows.push_back(**row);
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"a;b", "dice \"sí\"", "dos\r\nlíneas"}, {}, {"", "", ""}, {"fin"}}));

    write_file(out / "late.csv", std::string(3000, 'a') + "\xFF" + "b");
    auto late = TaxesAnnexesModel::open_csv_with_fallback(out / "late.csv");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->encoding(), "utf-8");
    const auto all = late->read_all();
    ASSERT_FALSE(all);
    EXPECT_NE(all.message().find("can't decode byte 0xff in position 3000"), std::string::npos) << all.message();
}

// The reader takes the file in chunks as the reads go: its first rows come
// while the rest of the file is still being written (a pipe here), so an
// import never holds more of a file than the rows it keeps.
TEST_F(AnnexFiles, CsvReaderHandsOutRowsBeforeTheFileEnds)
{
    const fs::path pipe_path = out / "stream.csv";
    ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool first_row_read = false;
    bool writer_done = false;
    std::thread writer([&] {
        std::ofstream pipe(pipe_path, std::ios::binary);
        const std::string row = "01/03/2025;4;03;DOC;1234567;Proveedor\r\n";
        for (int i = 0; i < 2000; ++i)  // more than the reader's first chunk
            pipe << row;
        pipe.flush();
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_row_read; });
        }
        pipe << "02/03/2025;4;03;LAST;1234567;Proveedor\r\n";
        pipe.close();
        std::lock_guard lock(mutex);
        writer_done = true;
    });
    auto reader = TaxesAnnexesModel::open_csv_with_fallback(pipe_path);
    ASSERT_TRUE(reader) << reader.message();
    const auto first = reader->read_row(';');
    ASSERT_TRUE(first && *first);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(writer_done);  // the end was not waited for
        first_row_read = true;
    }
    changed.notify_all();
    std::size_t rows = 1;
    std::string last;
    for (auto row = reader->read_row(';'); row && *row; row = reader->read_row(';'), ++rows)
        last = (**row)[3];
    writer.join();
    EXPECT_EQ(rows, 2001u);
    EXPECT_EQ(last, "LAST");
}

}  // namespace
