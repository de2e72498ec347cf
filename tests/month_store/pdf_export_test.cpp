/*
 * Covers the way of a PDF and of the plain copies of a DTE: a PDF is taken from a download folder,
 * enciphered under category and period, found again, moved, deleted and deciphered on export. JSON
 * exports are checked for leaving out the internal data, and Excel exports by reading the XML
 * parts inside the xlsx file. A store object is bound to one month, so the tests that cross months
 * open a second store on the same fixture. PDFs are matched to their DTE by generation code, which
 * is why the same code goes into set_document, set_pdf and the expected paths.
 */
#include <gtest/gtest.h>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/support/comma_locale.h"
#include "tests/support/result_checks.h"
#include "tests/support/dte_store_fixture.h"
#include "tests/support/zip_reader.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

// Tests compare these bytes whole after storing and exporting, so any change made on the way shows
// up.
const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// `incoming` lies beside the data folder, not in it, which keeps source files apart from what the
// store writes. `code` and `purchase` share the number 1 and belong together.
class PdfExportTest : public ::testing::Test {
protected:
    DteStoreFixture fx;
    JsonReaderDteModel store{fx.context(), "2025", "03", fx.business_id()};
    const std::string code = DteStoreFixture::code_for(1);
    Json purchase = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 1);
    fs::path incoming = fx.data_path().parent_path() / "Descargas" / "Marzo";
    // Built by hand instead of asking the store, so a change of the folder layout is noticed. The
    // category folder is "PURCHASES", without the underscore of the table name.
    fs::path stored_pdf() const { return fx.dtes_folder() / "2025" / "03" / "PURCHASES" / (code + ".pdf"); }

    void SetUp() override { fs::create_directories(incoming); }
    std::string plain_of(const fs::path& stored) const
    {
        // Each call uses the same output path, so the result is returned as bytes and the file is
        // not meant to be kept.
        const auto out = fx.data_path().parent_path() / "plain.pdf";
        EXPECT_TRUE(store.decrypt_and_save_pdf(out, stored).is_ok());
        return test::read_file(out);
    }
};

}  // namespace

TEST_F(PdfExportTest, PdfsAreStoredEncipheredUnderCategoryAndPeriod)
{
    // The upper-case extension is intended: the source must be accepted, and its name disappears,
    // as the stored file is named after the code with ".pdf".
    test::write_file(incoming / "Factura.PDF", kPdf);
    const auto path = store.set_pdf(incoming / "Factura.PDF", purchase, code);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, stored_pdf());
    EXPECT_NE(test::read_file(*path), kPdf);
    EXPECT_EQ(plain_of(*path), kPdf);
    EXPECT_EQ(store.get_pdf_category(&purchase, code), stored_pdf());

    // A file of the download folder, already enciphered with this key, is stored byte for byte.
    const std::string blob = test::ok_value(SecurityModel().encrypt_file(ByteView(kPdf))).value_or("");
    ASSERT_FALSE(blob.empty());
    test::write_file(incoming / (code + ".pdf"), blob);
    // With no file name given, the source is looked up as the code plus ".pdf" in the folder. It
    // replaces the PDF stored above; comparing with `blob` shows that it was not enciphered a
    // second time.
    ASSERT_TRUE(store.save_encrypted_pdf(incoming, "PURCHASES", code));
    EXPECT_EQ(test::read_file(stored_pdf()), blob);

    // A DTE without category and an empty file store nothing.
    Json foreign = DteStoreFixture::variant(DteStoreFixture::delivered("01_factura.json"), 2);
    // The category decides the target folder, so a DTE that belongs to none has no place for its
    // PDF, even though the source file is good.
    EXPECT_FALSE(store.set_pdf(incoming / "Factura.PDF", foreign, DteStoreFixture::code_for(2)));
    test::write_file(incoming / "empty.pdf", "");
    EXPECT_FALSE(store.save_encrypted_pdf(incoming, "PURCHASES", code, std::string("empty.pdf")));
}

TEST_F(PdfExportTest, PdfNextToItsJsonIsFoundWithoutRegardToCase)
{
    test::write_file(incoming / "ABC-1.JSON", "{}");
    test::write_file(incoming / "abc-1.pdf", kPdf);
    std::string folder_key = incoming.string();
    // The map is keyed by the folder path in lower case. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which bytes beyond ASCII can have as plain
    // char.
    for (char& c : folder_key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PdfNamesByFolder names = {{folder_key, {"abc-1.pdf"}}};
    // "ABC-1.JSON" has to find "abc-1.pdf": both the folder and the name are compared in lower
    // case, while the PDF is opened under its real path. A JSON without a partner gives an empty
    // result.
    const auto path = store.set_pdf_filename_json_directory(incoming / "ABC-1.JSON", "PURCHASES", names, code);
    ASSERT_TRUE(path);
    EXPECT_EQ(plain_of(*path), kPdf);
    EXPECT_FALSE(store.set_pdf_filename_json_directory(incoming / "other.json", "PURCHASES", names, code));

    // Names beyond ASCII, with the map the import lists.
    fs::remove(*path);
    test::write_file(incoming / "AÑO-2.JSON", "{}");
    test::write_file(incoming / "AÑO-2.PDF", kPdf);
    // The listing that builds the map and the lookup that uses it must lower Ñ in the same way, or
    // "AÑO-2.JSON" would miss its PDF.
    const PdfNamesByFolder listed = JsonReaderUserBusinessModel::get_pdf_files_by_dir({incoming});
    const auto found = store.set_pdf_filename_json_directory(incoming / "AÑO-2.JSON", "PURCHASES", listed, code);
    ASSERT_TRUE(found);
    EXPECT_EQ(plain_of(*found), kPdf);
}

TEST_F(PdfExportTest, MovingAndDeletingStoredPdfs)
{
    test::write_file(incoming / "f.pdf", kPdf);
    ASSERT_TRUE(store.set_pdf(incoming / "f.pdf", purchase, code));
    // The source period is the store's own, 2025-03, and just the target is passed. The category
    // is given as a table name here, yet the file lies in the folder "PURCHASES".
    auto moved = store.move_pdf("_purchases", code, {"2025", "04"});
    EXPECT_TRUE(moved.is_ok());
    EXPECT_EQ(moved.message(), "The PDF file was moved successfully");
    EXPECT_TRUE(fs::exists(fx.dtes_folder() / "2025" / "04" / "PURCHASES" / (code + ".pdf")));
    auto missing = store.move_pdf("_purchases", code, {"2025", "04"});
    EXPECT_EQ(missing.code(), DtePdfStore::PDF_MISSING);
    EXPECT_EQ(missing.message(), "The PDF file does not exist in the current period");
    // The file is already gone from March, yet the answer is not PDF_MISSING: a bad target period
    // is refused before the source is looked up.
    EXPECT_EQ(store.move_pdf("_purchases", code, {"2025", "../.."}).code(), DtePdfStore::PDF_MOVE_FAILED);

    // The PDF now belongs to April, and delete_pdf works in the month of its store, so a store for
    // that month is needed. Repeating the delete reports that nothing was deleted.
    JsonReaderDteModel april(fx.context(), "2025", "04", fx.business_id());
    auto deleted = april.delete_pdf(purchase, code);
    EXPECT_TRUE(deleted.is_ok());
    EXPECT_EQ(deleted.message(), "The pdf was deleted");
    EXPECT_EQ(april.delete_pdf(purchase, code).message(), "The pdf was not deleted");
}

TEST_F(PdfExportTest, PlainExportsLeaveTheInternalObjectOut)
{
    // Storing first gives `purchase` its `_merovan`; without it the exports would have nothing to
    // leave out.
    ASSERT_TRUE(store.set_document(purchase, code).is_ok());
    test::write_file(incoming / "f.pdf", kPdf);
    ASSERT_TRUE(store.set_pdf(incoming / "f.pdf", purchase, code));
    Json second = DteStoreFixture::variant(DteStoreFixture::delivered("05_nota_credito.json"), 2);
    ASSERT_TRUE(store.set_document(second, DteStoreFixture::code_for(2)).is_ok());

    const auto one = incoming / "one.json";
    ASSERT_TRUE(store.save_json(one, purchase).is_ok());
    // The internal object is dropped from the exported text, not from the caller's document.
    EXPECT_TRUE(purchase.contains("_merovan"));
    const std::string text = test::read_file(one);
    EXPECT_EQ(text.find("_merovan"), std::string::npos);
    EXPECT_NE(text.find("Panadería"), std::string::npos);
    EXPECT_NE(text.find("\n    \"identificacion\": {"), std::string::npos);

    const auto out = fx.data_path().parent_path() / "export";
    ASSERT_TRUE(store.extract_dtes(store.get_documents(std::string("_purchases")), out, "month", "PURCHASES", true).is_ok());
    EXPECT_TRUE(fs::exists(out / "JSON" / (code + ".json")));
    EXPECT_TRUE(fs::exists(out / "JSON" / (DteStoreFixture::code_for(2) + ".json")));
    // The PDF comes out deciphered. The second DTE has none, which does not fail the export; it
    // just gets no file in the PDF folder.
    EXPECT_EQ(test::read_file(out / "PDF" / (code + ".pdf")), kPdf);
    EXPECT_FALSE(fs::exists(out / "PDF" / (DteStoreFixture::code_for(2) + ".pdf")));
    EXPECT_EQ(test::read_file(out / "JSON" / (code + ".json")).find("_merovan"), std::string::npos);
}

TEST_F(PdfExportTest, YearExportGroupsByIssueMonthAndFindsThePdfWhereTheDteIsFiled)
{
    JsonReaderDteModel january(fx.context(), "2025", "01", fx.business_id());
    // Issued on 2024-12-30 but filed in the store of 2025-01, so the issue month and the filing
    // month differ. The export has to use the first for the folder and the second to find the PDF.
    Json december = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 3, "2024-12-30");
    ASSERT_TRUE(january.set_document(december, DteStoreFixture::code_for(3), std::nullopt, "EMAIL").is_ok());
    test::write_file(incoming / "d.pdf", kPdf);
    ASSERT_TRUE(january.set_pdf(incoming / "d.pdf", december, DteStoreFixture::code_for(3)));
    // The date holds path parts and gives no valid month. Such a DTE is still exported, into the
    // folder "00", so its date never shapes a path.
    Json odd = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 4, "2025/../x");

    const auto out = fx.data_path().parent_path() / "year";
    // The exporting store is set to a third month, June, so finding the PDF cannot be a side
    // effect of the store's own period.
    JsonReaderDteModel any(fx.context(), "2025", "06", fx.business_id());
    ASSERT_TRUE(any.extract_dtes({december, odd}, out, "year", "PURCHASES").is_ok());
    EXPECT_TRUE(fs::exists(out / "12" / (DteStoreFixture::code_for(3) + ".json")));
    EXPECT_EQ(test::read_file(out / "12" / (DteStoreFixture::code_for(3) + ".pdf")), kPdf);
    EXPECT_TRUE(fs::exists(out / "00" / (DteStoreFixture::code_for(4) + ".json")));
}

TEST_F(PdfExportTest, ExcelSheetOfTheDteTable)
{
    purchase["_merovan"] = {{"mh_status", {{"status", "success"}, {"details", "EMITIDO"}}}};
    const auto row = DteTableRow::build(purchase, "_purchases", "2025-03");
    ASSERT_TRUE(row);
    // The lookup returns the key itself, so the headers need no translation files.
    TextLookup lookup = [](std::string_view key) { return std::string(key); };
    const auto headers = DteTableRow::excel_header_map(lookup, "_purchases");
    const auto file = fx.data_path().parent_path() / "compras.xlsx";
    auto r =
        JsonReaderDteModel::extract_dtes_as_excel({row->export_values()}, headers, file, std::string("_purchases"));
    ASSERT_TRUE(r.is_ok()) << r.message();
    const auto sheet = test::read_zip_entry(file, "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(sheet);
    // R is the 18th letter, so the purchase sheet has 18 columns. The next two checks confirm it
    // from the data row: R2 exists and S2 does not.
    EXPECT_NE(sheet->find("<autoFilter ref=\"A1:R1\"/>"), std::string::npos);
    EXPECT_NE(sheet->find("<c r=\"R2\""), std::string::npos);
    EXPECT_EQ(sheet->find("<c r=\"S2\""), std::string::npos);
    EXPECT_NE(sheet->find("<c r=\"H2\" s=\""), std::string::npos);
    EXPECT_NE(sheet->find("<v>100</v>"), std::string::npos);  // net amount as a number
    EXPECT_NE(sheet->find("width=\"15"), std::string::npos);
    const auto styles = test::read_zip_entry(file, "xl/styles.xml");
    EXPECT_NE(styles->find("formatCode=\"0.00\""), std::string::npos);
    EXPECT_NE(styles->find("33CCCC"), std::string::npos);
    const auto strings = test::read_zip_entry(file, "xl/sharedStrings.xml");
    EXPECT_NE(strings->find(">1234567<"), std::string::npos);  // the counterpart as text

    // Sales: 17 columns; a value in H to P that is no number fails the export.
    const auto sales_headers = DteTableRow::excel_header_map(lookup, "_sales_contributor");
    std::vector<DteTableValue> sales_row(17, std::string("x"));
    // Indexes 7 to 15 are the columns H to P, the amounts. They are given as text that reads as a
    // number, while the other cells keep "x".
    for (std::size_t c = 7; c <= 15; ++c)
        sales_row[c] = std::string("12.5");
    const auto sales_file = fx.data_path().parent_path() / "ventas.xlsx";
    ASSERT_TRUE(JsonReaderDteModel::extract_dtes_as_excel({sales_row}, sales_headers, sales_file,
                                                          std::string("_sales_contributor"))
                    .is_ok());
    EXPECT_NE(test::read_zip_entry(sales_file, "xl/worksheets/sheet1.xml")->find("<autoFilter ref=\"A1:Q1\"/>"),
              std::string::npos);
    // Index 8 is column I, inside the amount range. The export fails as a whole and names the
    // value, so the user can find the cell.
    sales_row[8] = std::string("doce");
    auto bad = JsonReaderDteModel::extract_dtes_as_excel({sales_row}, sales_headers, sales_file,
                                                         std::string("_sales_contributor"));
    EXPECT_FALSE(bad.is_ok());
    EXPECT_NE(bad.message().find("doce"), std::string::npos);
}

// The program takes the user's LC_NUMERIC: under a decimal comma the amounts
// are numbers of the sheet still ("12,5" would be no number to a reader).
TEST_F(PdfExportTest, ExcelAmountsAreNumbersWhateverTheLocale)
{
    // The object has to live until the end of the test to keep the comma locale in force during
    // the export. A machine without such a locale skips the test.
    const test::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << comma.failure();
    TextLookup lookup = [](std::string_view key) { return std::string(key); };
    std::vector<DteTableValue> row(17, std::string("x"));
    for (std::size_t c = 7; c <= 15; ++c)
        row[c] = std::string("0");
    // Three ways to a number cell: an amount given as text, an amount given as a Decimal, and a
    // Decimal in column Q, outside the amounts. Each could be formatted by different code, so each
    // is looked up on its own.
    row[7] = std::string("12.5");
    row[8] = *Decimal::from_string("1234.56");
    row[16] = *Decimal::from_string("0.25");  // a number outside the amount columns
    const auto file = fx.data_path().parent_path() / "ventas.xlsx";
    ASSERT_TRUE(JsonReaderDteModel::extract_dtes_as_excel(
                    {row}, DteTableRow::excel_header_map(lookup, "_sales_contributor"), file,
                    std::string("_sales_contributor"))
                    .is_ok());
    const std::string sheet = test::read_zip_entry(file, "xl/worksheets/sheet1.xml").value_or("");
    EXPECT_NE(sheet.find("<v>12.5</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>1234.56</v>"), std::string::npos);
    EXPECT_NE(sheet.find("<v>0.25</v>"), std::string::npos);
    // A comma anywhere in the sheet fails, which also covers numbers that are not amounts, such as
    // column widths.
    EXPECT_EQ(sheet.find(','), std::string::npos);
}
