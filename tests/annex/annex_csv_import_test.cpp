#include <gtest/gtest.h>

#include <fstream>

#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/annex_export_pipeline.h"
#include "merovan/models/annex/annex_file_writer.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "tests/annex/annex_test_support.h"
#include "tests/annex/sheet_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class CsvImport : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<SheetModel> purchases = make_sheet("_purchases", "_purchases");

    std::filesystem::path write(const std::string& name, const std::string& bytes)
    {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A purchases row as the editor's CSV holds it: 21 cells, codes only.
    static std::vector<std::string> purchase_record(const std::string& doc, const std::string& annex = "3")
    {
        return {"01/03/2025", "4", "03", doc,  "123456", "Proveedor", "0.00", "0.00", "0.00", "100.00", "0.00",
                "0.00",       "0.00", "13.00", "100.00", "",          "1",    "1",    "2",    "5",      annex};
    }
    static std::string csv(const std::vector<std::vector<std::string>>& records, char separator = ';')
    {
        std::string out;
        for (const auto& r : records) {
            for (std::size_t i = 0; i < r.size(); ++i)
                out += (i ? std::string(1, separator) : std::string()) + r[i];
            out += "\r\n";
        }
        return out;
    }
    Result<AnnexCsvImport::Imported> read_imported(const SheetModel& sheet, const std::filesystem::path& path,
                                                   std::vector<std::string>* progress = nullptr)
    {
        AnnexCsvImport import(sheet, catalogue_texts());
        return import.read_csv_for_annex(path, [progress](const std::string& m) {
            if (progress)
                progress->push_back(m);
        });
    }
    Result<AnnexRows> read(const SheetModel& sheet, const std::filesystem::path& path,
                           std::vector<std::string>* progress = nullptr)
    {
        auto imported = read_imported(sheet, path, progress);
        if (!imported)
            return imported.status();
        return std::move(imported->rows);
    }
};

TEST_F(CsvImport, AnExportedPurchasesFileComesBackWithOptionTexts)
{
    AnnexRows exported;
    for (const auto& record : {purchase_record("DOC-1"), purchase_record("DOC-2")}) {
        AnnexRow row;
        for (const std::string& cell : record)
            row.push_back(cell);
        exported.push_back(row);
    }
    const auto path = dir / "F07_COMPRAS_2025_03.csv";
    ASSERT_TRUE(AnnexFileWriter::generate_csv_annex(exported, path).written);

    std::vector<std::string> progress;
    const auto rows = read(*purchases, path, &progress);
    ASSERT_TRUE(rows) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    const AnnexRow& row = (*rows)[0];
    ASSERT_EQ(row.size(), 23u);
    EXPECT_EQ(tagged(row)[1], S(option_text(*purchases, "B", "4")));
    EXPECT_EQ(tagged(row)[2], S("03 Comprobante de crédito fiscal"));
    EXPECT_EQ(tagged(row)[16], S("1 Gravada"));
    EXPECT_EQ(tagged(row)[3], S("DOC-1"));
    EXPECT_EQ(tagged(row)[21], S(""));  // hidden V and W stay empty
    EXPECT_EQ(progress.front(), "Analizando formato CSV...");
    EXPECT_EQ(progress.back(), "Aplicando catálogos de columnas desplegables...");
}

TEST_F(CsvImport, FullWidthRowsFillTheHiddenColumns)
{
    auto record = purchase_record("DOC-1");
    record.push_back("CTRL-1");
    record.push_back("Papel");
    const auto rows = read(*purchases, write("full.csv", csv({record, purchase_record("DOC-2")})));
    ASSERT_TRUE(rows) << rows.message();
    EXPECT_EQ(tagged((*rows)[0])[21], S("CTRL-1"));
    EXPECT_EQ(tagged((*rows)[0])[22], S("Papel"));
}

TEST_F(CsvImport, StructureAndAnnexNumberFailuresNameTheRow)
{
    auto short_record = purchase_record("DOC-2");
    short_record.pop_back();
    struct Case {
        std::string annex, category, text, message;
    };
    const std::vector<Case> cases = {
        {"_purchases", "_purchases", csv({purchase_record("DOC-1"), short_record}),
         "La fila 2 tiene 20 columnas y se esperaban 21."},
        {"_sales_contributor", "_sales_contributor", csv({purchase_record("DOC-1")}),
         "La fila 1 tiene 21 columnas y se esperaban 20."},
        {"_purchases", "_purchases", csv({purchase_record("DOC-1"), purchase_record("DOC-2", "")}),
         "El número de anexo del CSV no coincide con este anexo. Esperado 3, encontrado Vacío. (Fila 2)"},
        {"_purchases", "_purchases", csv({purchase_record("DOC-1", "03"), purchase_record("DOC-2", "5")}),
         "El número de anexo del CSV no coincide con este anexo. Esperado 3, encontrado 5. (Fila 2)"},
    };
    for (const Case& c : cases) {
        auto sheet = make_sheet(c.annex, c.category);
        const auto rows = read(*sheet, write("bad.csv", c.text));
        ASSERT_FALSE(rows) << c.message;
        EXPECT_EQ(rows.message(), c.message);
    }
}

// A NUL is no text of any annex: the file is refused, naming the row. An
// amount that does not read is named too (it would be loaded as 0.00).
TEST_F(CsvImport, ANulIsRefusedAndUnreadableAmountsAreNamed)
{
    auto with_nul = purchase_record("DOC-2");
    with_nul[5] = std::string("Pro\0veedor", 10);
    auto rows = read(*purchases, write("nul.csv", csv({purchase_record("DOC-1"), with_nul})));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.message(), "La fila 2 contiene un carácter nulo (NUL), que ningún anexo admite.");

    auto grouped = purchase_record("DOC-2");
    grouped[9] = "1,234.5";
    grouped[13] = "trece";
    auto fine = purchase_record("DOC-3");
    fine[9] = " 1234.5 ";
    const auto imported = read_imported(*purchases, write("amounts.csv", csv({purchase_record("DOC-1"), grouped, fine})));
    ASSERT_TRUE(imported) << imported.message();
    EXPECT_EQ(imported->rows.size(), 3u);
    EXPECT_EQ(imported->invalid_amounts, (std::vector<SheetCellRef>{{1, 9}, {1, 13}}));
    EXPECT_EQ(tagged(imported->rows[1])[9], S("1,234.5"));  // as the file has it
}

TEST_F(CsvImport, TheSeparatorIsTheMoreFrequentOne)
{
    auto record = purchase_record("DOC-1");
    record[5] = "\"Pérez; Hijos\"";
    const auto rows = read(*purchases, write("commas.csv", "\xEF\xBB\xBF" + csv({record, purchase_record("D2")}, ',')));
    ASSERT_TRUE(rows) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(tagged((*rows)[0])[0], S("01/03/2025"));  // no byte-order mark in the first cell
    EXPECT_EQ(tagged((*rows)[0])[5], S("Pérez; Hijos"));

    // Blank records are skipped; an empty file gives no rows.
    EXPECT_EQ(read(*purchases, write("blank.csv", "\r\n ; ;\r\n"))->size(), 0u);
    EXPECT_EQ(read(*purchases, write("empty.csv", ""))->size(), 0u);
}

TEST_F(CsvImport, ProgressCountsThousandsOfRows)
{
    std::vector<std::vector<std::string>> records;
    for (int i = 0; i < 4100; ++i)
        records.push_back(purchase_record("DOC-" + std::to_string(i)));
    std::vector<std::string> progress;
    const auto rows = read(*purchases, write("many.csv", csv(records)), &progress);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 4100u);
    auto has = [&](const std::string& m) { return std::find(progress.begin(), progress.end(), m) != progress.end(); };
    EXPECT_TRUE(has("Leyendo CSV... 4,000 filas"));
    EXPECT_TRUE(has("Validando filas... 2,000 procesadas"));
    EXPECT_TRUE(has("Normalizando valores... 4,000 filas"));
}

TEST_F(CsvImport, CombiningTheSameFileTwiceAddsNothing)
{
    const auto path = write("twice.csv", csv({purchase_record("DOC-1"), purchase_record("DOC-2")}));
    const auto imported = read(*purchases, path);
    ASSERT_TRUE(imported);
    AnnexCsvImport import(*purchases, catalogue_texts());
    // The sheet holds the rows built from DTEs: plain codes, decimals.
    AnnexRow built = (*imported)[0];
    built[1] = std::string("4");
    built[2] = std::string("03");
    built[9] = *Decimal::from_string("100.00");
    const auto first = import.merge_csv_with_current_rows({built}, *imported);
    EXPECT_EQ(first.added, 1u);
    EXPECT_EQ(first.ignored, 1u);
    ASSERT_EQ(first.rows.size(), 2u);
    EXPECT_EQ(tagged(first.rows[0]), tagged(built));  // existing rows never change

    const auto second = import.merge_csv_with_current_rows(first.rows, *imported);
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.ignored, 2u);
    EXPECT_EQ(second.rows.size(), 2u);
}

// Answers yes to every question and keeps what was shown.
class ShownPrompts : public AnnexExportPrompts {
public:
    bool ask(const std::string& title, const std::string&) override { return shown.push_back(title), true; }
    void error(const std::string& title, const std::string& message) override { shown.push_back(title + ": " + message); }
    void warning(const std::string& title, const std::string& message) override
    {
        shown.push_back(title + ": " + message);
    }
    std::vector<std::string> shown;
};

// Two complete rows of an annex as a user fills them: a DTE class where
// column B is the class, the first option elsewhere, valid identity
// numbers (the NIT/NRC, not the DUI, where an annex has both), amounts and
// texts that tell the rows apart.
AnnexRows complete_rows(const SheetModel& sheet)
{
    const DgiiFieldMap& ids = sheet.dgii_field_map();
    auto in = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) != v.end(); };
    const bool nit_and_dui = !ids.dui.empty() && !(ids.nit.empty() && ids.nrc.empty() && ids.nit_or_nrc.empty());
    AnnexRows rows;
    for (int r = 0; r < 2; ++r) {
        AnnexRow row(sheet.headers().size(), AnnexCell(std::string()));
        for (int c = 0; c < sheet.column_count(); ++c) {
            AnnexCell& cell = row[static_cast<std::size_t>(c)];
            if (sheet.is_annex_number_column(c))
                cell = sheet.annex_number();
            else if (sheet.is_date_column(c))
                cell = std::string("0") + std::to_string(5 + r) + "/03/2025";
            else if (const auto* options = sheet.dropdown_options(c)) {
                const auto* as_class = c == 1 ? sheet.option_map(c) : nullptr;
                const auto dte = as_class ? as_class->find("4") : SheetModel::OptionMap::const_iterator();
                cell = as_class && dte != as_class->end() ? dte->second : options->front();
            } else if (sheet.is_numeric_column(c))
                cell = Decimal::literal(10025 + r, 2);
            else if (in(ids.nit, c) || ids.mixed.count(c))
                cell = std::string("0614010190101") + std::to_string(r);
            else if (in(ids.nrc, c) || in(ids.nit_or_nrc, c))
                cell = std::to_string(1234560 + r);
            else if (in(ids.dui, c))
                cell = nit_and_dui ? std::string() : "01234567" + std::to_string(r);
            else  // without hyphens, which the settlement numbers lose in the file
                cell = AnnexSheetConfig::column_letter(c) + std::to_string(r + 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST_F(CsvImport, EveryAnnexExportsWhatItReimports)
{
    ModelContext context;
    context.data_folder = dir / "data";
    int kinds = 0;
    for (const auto& [annex, mapping] : AnnexKindTable::mappings())
        for (const auto& [category, side] : mapping.by_category) {
            SCOPED_TRACE(annex + " " + category);
            ++kinds;
            auto sheet = make_sheet(annex, category);
            const auto report = sheet->apply_sheet_data(complete_rows(*sheet));
            EXPECT_TRUE(report.replaced_date_rows.empty());
            EXPECT_TRUE(report.invalid_amounts.empty());
            const TaxesAnnexesModel model(context, "2025", "03", BigInt(2345678u), category, annex);

            ShownPrompts prompts;
            AnnexExportPipeline csv_export(*sheet, catalogue_texts(), prompts);
            const auto csv_rows = csv_export.generate_rows("csv");
            ASSERT_TRUE(csv_rows) << ::testing::PrintToString(prompts.shown);
            EXPECT_EQ(csv_rows->size(), 2u);
            EXPECT_TRUE(prompts.shown.empty()) << ::testing::PrintToString(prompts.shown);
            const auto csv_path = dir / (side.name_file + "_2025_03.csv");
            ASSERT_TRUE(model.generate_file_annex(*csv_rows, "csv", csv_path, sheet->headers()).written);

            AnnexExportPipeline xlsx_export(*sheet, catalogue_texts(), prompts);
            const auto xlsx_rows = xlsx_export.generate_rows("xlsx");
            ASSERT_TRUE(xlsx_rows && xlsx_rows->size() == 2u);
            const auto xlsx_path = dir / (side.name_file + "_2025_03.xlsx");
            ASSERT_TRUE(model.generate_file_annex(*xlsx_rows, "xlsx", xlsx_path, sheet->headers()).written);
            const auto strings = read_zip_entry(xlsx_path, "xl/sharedStrings.xml");
            ASSERT_TRUE(strings);
            EXPECT_NE(strings->find(sheet->headers().front()), std::string::npos);
            EXPECT_TRUE(prompts.shown.empty()) << ::testing::PrintToString(prompts.shown);

            // The file comes back as the rows the sheet holds: combining adds nothing, and a
            // fresh editor shows the same cells.
            const auto imported = read(*sheet, csv_path);
            ASSERT_TRUE(imported) << imported.message();
            ASSERT_EQ(imported->size(), 2u);
            AnnexCsvImport import(*sheet, catalogue_texts());
            const auto merged = import.merge_csv_with_current_rows(sheet->non_empty_rows(), *imported);
            EXPECT_EQ(merged.added, 0u);
            EXPECT_EQ(merged.ignored, 2u);
            auto fresh = make_sheet(annex, category);
            fresh->apply_sheet_data(*imported);
            for (int r = 0; r < 2; ++r)
                for (int c : import.csv_columns())
                    EXPECT_EQ(fresh->text(r, c), sheet->text(r, c)) << "row " << r + 1 << " column " << c + 1;
        }
    EXPECT_EQ(kinds, 13);  // ten annexes, three of them in a purchases and a sales form
}

}  // namespace
