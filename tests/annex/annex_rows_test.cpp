/*
 * Turns DTEs into annex rows through TaxesAnnexesModel and compares the result cell by cell. DTEs
 * reach the model by two paths: file_dtes puts them in a store, from which get_documents picks
 * those of the period and annex, or set_annex_data hands them over directly. Either step has to
 * come before load, which builds headers and rows from what the model then holds. Tests about
 * period, status or filing use the store, while many of those about a single rule edit a DTE and
 * hand it over. A few checks skip the rows and call the static helpers for amounts, annex numbers
 * and special columns.
 */
#include <gtest/gtest.h>

#include <regex>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/utils/base/utils_model.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

using namespace merovan;
using namespace merovan::test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Stamps and codes of the fixtures (see tests/data/dte/make_fixtures.py).
const std::string PURCHASE_03 = "68F949FB7FDB332D8FEC58E5DF7E174A";
const std::string PURCHASE_03_STAMP = "20254D3C4D0C9DCE7BD1A413CCEFF3B432BE1266";
// The generation codes are spelled as the cells show them, without hyphens. The error messages of
// a failed load keep the code as it stands in the DTE.
const std::string SALE_03 = "D185FD5DF5BBE6A7092D4A77D6688241";
const std::string SALE_03_STAMP = "202564A0962B119941148AD7E4C9067A0C8BFFE7";
const std::string THIRD_03 = "DFB6270D8AEDE17498E85350D9D5B801";
const std::string THIRD_03_STAMP = "2025A45927BD783E7E169B697198235A8B9CBDE7";
const std::string PERCEIVED_03 = "B3C56D3B4C738EEDC895944D73DA5FB2";
const std::string PERCEIVED_03_STAMP = "2025C403C576B17ACAEB38BCF4BC42548538A0BB";
const std::string CONSUMER_01 = "748A37E4D6898CC71E055E326E7BBC12";
const std::string CONSUMER_01_STAMP = "2025DE3787765CFAA8F31F18464140E2E5E27B3D";
const std::string EXPORT_11 = "DFC69424BF760B0ABF726DCA60C68439";
const std::string EXPORT_11_STAMP = "2025E3D903CB0D627CFCE9BB6454DFD86E0AF07E";
const std::string EXCLUDED_14 = "E5378912118695A2F4DF794937F6227F";
const std::string EXCLUDED_14_STAMP = "2025DB4133602E42049AF53D1F2FD49B8AF3E0AB";
const std::string NOTE_05 = "467F9FEC3F3B836C06C831AFAD514D68";
const std::string NOTE_05_STAMP = "202549F1B2CA9CCB466FCCA83BAD5880F9841DE8";
const std::string RECEIVED_07 = "2B3C3A9152FE6E143FCBAE72EABE6833";
const std::string RECEIVED_07_STAMP = "20255901F354F2793C5967138B35172BDDBE359E";
const std::string RECEIVED_09 = "56236931E96D4B4637162DC1A182BA50";
const std::string RECEIVED_09_STAMP = "202570790CC8ACB51D2A891A0B0196AB9FD8B5C6";
const std::string ISSUED_09 = "CC1B3A56260A58F8C043D4C26E7A7C74";
const std::string ISSUED_09_STAMP = "202564CF9BD056EEC7FBF68DC568718B5248066C";
const std::string EL_ROBLE = "Distribuidora El Roble, S.A. de C.V.";

// One annex kind with its input and full output. The fixtures are filed together in one store, so
// a case can list a DTE that its annex must leave out as well as one it must take. An unset mode
// is passed on as no mode.
struct KindCase {
    const char* name;
    std::vector<std::string> fixtures;
    std::string category;
    std::string annex;
    std::optional<std::string> mode;
    Rows expected;
};

// Each annex kind, from DTEs filed through the store: the rows, cell by cell.
const std::vector<KindCase>& kind_cases()
{
    // Each list is one whole row in column order, so a moved cell fails as surely as a wrong
    // amount. The detailed consumer case files the export of 25/03 before the invoice of 10/03 yet
    // expects the invoice first: rows follow the date, not the filing order. Note 05 feeds two
    // annexes with the same 22.60: on a net 20.00, 1 % gives 0.20 and 13 % gives 2.60. In the
    // consolidated case cells 7 and 8 hold the same code, because a group of one document is its
    // own first and last.
    static const std::vector<KindCase> cases = {
        {"purchases",
         {"delivered/03_credito_fiscal"},
         "_purchases",
         "_purchases",
         {},
         {{S("14/03/2025"),
           S("4"),
           S("03"),
           S(PURCHASE_03),
           S("1234567"),
           S(EL_ROBLE),
           D("0.00"),
           Z,
           Z,
           D("100.00"),
           Z,
           Z,
           Z,
           D("13.00"),
           D("100.00"),
           S(""),
           S(""),
           S(""),
           S(""),
           S(""),
           S("3"),
           S("DTE-03-M001P001-000000000000002"),
           S("Diésel 10 galones,Servicio de entrega {zona}{norte}, [ruta 5, ]")}}},
        {"excluded subjects",
         {"delivered/14_sujeto_excluido"},
         "_other_purchases",
         "excluded_subjects",
         {},
         {{S("2"), S("034567891"), S("María Hernández"), S("26/03/2025"), S(EXCLUDED_14_STAMP), S(EXCLUDED_14),
           D("135.00"), D("0.00"), S(""), S(""), S(""), S(""), S("5")}}},
        {"sales to contributors",
         {"annex/03_venta_contribuyente"},
         "_sales_contributor",
         "_sales_contributor",
         {},
         {{S("11/03/2025"),
           S("4"),
           S("03"),
           S("DTE03M001P001000000000000012"),
           S(SALE_03_STAMP),
           S(SALE_03),
           S(""),
           S("1234567"),
           S(EL_ROBLE),
           D("0.00"),
           D("0.00"),
           D("200.00"),
           D("26.00"),
           Z,
           Z,
           D("200.00"),
           S(""),
           S(""),
           S(""),
           S("1")}}},
        {"consumer sales, detailed",
         {"delivered/11_exportacion", "annex/01_venta_consumidor"},
         "_consumer_sales",
         "_consumer_sales",
         "detailed",
         {{S("10/03/2025"),
           S("4"),
           S("01"),
           S("DTE01M001P001000000000000011"),
           S(CONSUMER_01_STAMP),
           S("N/A"),
           S("N/A"),
           S(CONSUMER_01),
           S(CONSUMER_01),
           S(""),
           D("10.00"),
           Z,
           D("0.00"),
           D("110.00"),
           D("0.00"),
           D("0.00"),
           D("0.00"),
           D("0.00"),
           D("0.00"),
           D("120.00"),
           S(""),
           S(""),
           S("2")},
          {S("25/03/2025"),
           S("4"),
           S("11"),
           S("DTE11M001P001000000000000000006"),
           S(EXPORT_11_STAMP),
           S("N/A"),
           S("N/A"),
           S(EXPORT_11),
           S(EXPORT_11),
           S(""),
           D("0.00"),
           Z,
           D("0.00"),
           D("0.00"),
           D("0.00"),
           D("503.50"),
           D("0.00"),
           D("0.00"),
           D("0.00"),
           D("503.50"),
           S(""),
           S(""),
           S("2")}}},
        {"consumer sales, consolidated",
         {"annex/01_venta_consumidor"},
         "_consumer_sales",
         "_consumer_sales",
         "consolidated",
         {{S("10/03/2025"), S("4"),    S("01"),    S("N/A"),    S("N/A"),  S("N/A"),    S("N/A"),  S(CONSUMER_01),
           S(CONSUMER_01),  S(""),     D("10.00"), Z,           D("0.00"), D("110.00"), D("0.00"), D("0.00"),
           D("0.00"),       D("0.00"), D("0.00"),  D("120.00"), S(""),     S(""),       S("2")}}},
        {"sales for domiciled third parties",
         {"annex/03_venta_contribuyente", "annex/03_venta_tercero"},
         "_sales_contributor",
         "sales_for_domiciled_third_parties",
         {},
         {{S("2345678"), S("Panadería La Espiga, S.A. de C.V."), S("12/03/2025"), S("03"), S(THIRD_03_STAMP),
           S("DTE03M001P001000000000000013"), S(THIRD_03), D("100.00"), D("13.00"), S(""), S(""), S(""), S(""), S(""),
           S("4")}}},
        {"advance 2 %, purchases",
         {"annex/09_liquidacion_recibida"},
         "_purchases",
         "advance_to_account_2_percent",
         {},
         {{S("06140707071013"), S("17/03/2025"), S(RECEIVED_09_STAMP), S(RECEIVED_09), D("1000.00"), D("20.00"), S(""),
           S("6")}}},
        {"advance 2 %, sales",
         {"annex/09_liquidacion_emitida"},
         "_sales_contributor",
         "advance_to_account_2_percent",
         {},
         {{S("06140101901012"), S("18/03/2025"), S(ISSUED_09), S(ISSUED_09_STAMP), S(ISSUED_09), D("1000.00"),
           D("20.00"), S(""), S("11")}}},
        {"withholding 1 %, purchases",
         {"annex/07_retencion_recibida"},
         "_purchases",
         "vat_withholding_1_percent",
         {},
         {{S("06140101901012"), S("16/03/2025"), S("07"), S(RECEIVED_07_STAMP), S(RECEIVED_07), D("303.00"), D("3.00"),
           S(""), S("7")}}},
        {"withholding 1 %, sales",
         {"annex/05_venta_retencion_tercero", "annex/03_venta_contribuyente"},
         "_sales_contributor",
         "vat_withholding_1_percent",
         {},
         {{S("06140101901012"), S("15/03/2025"), S("05"), S(NOTE_05), S(NOTE_05_STAMP), S(NOTE_05), D("22.60"),
           D("0.20"), S(""), S("10")}}},
        {"withholding 13 %, sales",
         {"annex/05_venta_retencion_tercero"},
         "_sales_contributor",
         "vat_withholding_13_percent",
         {},
         {{S("06140101901012"), S("15/03/2025"), S("05"), S(NOTE_05), S(NOTE_05_STAMP), S(NOTE_05), D("22.60"),
           D("2.60"), S(""), S("12")}}},
        {"perception 1 %, purchases",
         {"annex/03_compra_percepcion", "delivered/03_credito_fiscal"},
         "_purchases",
         "vat_perception_1_percent",
         {},
         {{S("06140101901012"), S("13/03/2025"), S("03"), S(PERCEIVED_03_STAMP), S(PERCEIVED_03), D("100.00"),
           D("1.00"), S(""), S("8")}}},
        {"perception 1 %, sales",
         {"annex/03_venta_contribuyente", "annex/03_venta_tercero"},
         "_sales_contributor",
         "vat_perception_1_percent",
         {},
         {{S("06140101901012"), S("11/03/2025"), S("03"), S(SALE_03), S(SALE_03_STAMP), S(SALE_03), D("200.00"),
           D("2.00"), S(""), S("9")}}},
    };
    // Returning a reference is sound because the list is static: it is built on the first call and
    // lives until the program ends.
    return cases;
}

// GoogleTest creates a new AnnexRows object for each TEST_F, so every test has a DteStoreFixture
// of its own and the numbers given to dte need to differ only within one test.
class AnnexRows : public ::testing::Test {
protected:
    // Tests that loop over kinds or periods declare another store inside the loop instead of using
    // this one, so that a DTE filed for one case cannot turn up in the next.
    DteStoreFixture fx;

    // The default period is March 2025, the month in which the fixtures are dated. A test that
    // moves a DTE to another month has to give the model that month too, or get_documents will not
    // find it.
    std::unique_ptr<TaxesAnnexesModel> model(const std::string& category, const std::string& annex,
                                             std::optional<std::string> mode = {}, const std::string& year = "2025",
                                             const std::string& month = "03")
    {
        return std::make_unique<TaxesAnnexesModel>(fx.context(), year, month, fx.business_id(), category, annex, mode,
                                                   catalogue_texts());
    }
    // The number n gives the copy its generation code, the one DteStoreFixture::code_for(n)
    // returns, so two copies of one fixture in the same store need different numbers.
    static Json dte(const std::string& fixture, int n, const std::string& date = {}, const std::string& time = {})
    {
        Json d = dte_fixture(fixture, n, date);
        // The time is replaced only when one is given; otherwise the fixture keeps its own, which
        // matters because rows of one day are ordered by time.
        if (!time.empty())
            d["identificacion"]["horEmi"] = time;
        return d;
    }
};

TEST_F(AnnexRows, EveryKindBuildsItsRowsFromTheStore)
{
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh store per kind keeps the expected rows complete: with a shared one, the purchase
        // filed for the first case would also be seen by later purchase kinds.
        DteStoreFixture store;
        std::vector<Json> dtes;
        for (const auto& f : c.fixtures)
            dtes.push_back(dte_fixture(f));
        file_dtes(store, std::move(dtes));
        TaxesAnnexesModel m(store.context(), "2025", "03", store.business_id(), c.category, c.annex, c.mode,
                            catalogue_texts());
        // This call fills the model from the store and must precede load. It returns false when
        // nothing matches, so asserting it separates a DTE that was not found from one that was
        // found but gave a wrong row.
        ASSERT_TRUE(m.get_documents(c.category));
        const auto loaded = m.load();
        ASSERT_TRUE(loaded) << loaded.message();
        EXPECT_EQ(tagged(loaded->rows), c.expected);

        // The tables agree: one cell per header, the date columns hold dates (or
        // nothing, where the user types them)
        // and the annex-number column the kind's number.
        const auto special = TaxesAnnexesModel::get_special_columns(c.annex, c.category);
        for (const AnnexRow& row : loaded->rows) {
            EXPECT_EQ(row.size(), loaded->headers.size());
            // The whole group is optional and regex_match must cover the full text, so an empty
            // cell passes, 10/03/2025 passes and 2025-03-10 fails. The empty case is real: column
            // 12 of the third-party annex is a date column and is blank in a built row.
            for (int col : special.date_cols)
                EXPECT_TRUE(std::regex_match(AnnexCellUtils::text(row[col]), std::regex(R"((\d\d/\d\d/\d{4})?)")));
            // The column is optional and the next check dereferences it, so the test has to stop
            // here if it is unset.
            ASSERT_TRUE(special.annex_number_col);
            EXPECT_EQ(AnnexCellUtils::text(row[*special.annex_number_col]),
                      TaxesAnnexesModel::get_annex_number(c.annex, c.category));
        }

        // Written as CSV and read back through the import's reader: the same cells.
        TempDir out;
        // The file name is taken from the table entry for this annex and category, so the purchase
        // and sales sides of one annex are looked up separately, as their annex numbers are.
        const auto side = AnnexKindTable::find_side(c.annex, c.category);
        const auto csv = out / (side->name_file + "_2025_03.csv");
        // No headers are passed for the CSV, so the file is expected to hold data rows only. A
        // header line would appear as an extra first row in read_back and break the comparison
        // below.
        ASSERT_TRUE(m.generate_file_annex(loaded->rows, "csv", csv).written);
        auto reader = TaxesAnnexesModel::open_csv_with_fallback(csv);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->encoding(), "utf-8");
        std::vector<std::vector<std::string>> read_back, written;
        // read_row has two layers: the outer one tells whether the read worked, the inner one
        // whether there was still a row. The loop ends on either, so a read that fails halfway
        // leaves read_back shorter than written and the comparison reports it.
        for (auto row = reader->read_row(';'); row && *row; row = reader->read_row(';'))
            read_back.push_back(**row);
        for (const AnnexRow& row : loaded->rows) {
            // CSV carries no cell types, so the round trip is compared as plain text, unlike the
            // tagged comparison above, which works on the typed cells.
            written.emplace_back();
            for (const AnnexCell& cell : row)
                written.back().push_back(AnnexCellUtils::text(cell));
        }
        EXPECT_EQ(read_back, written);

        // And as XLSX: one sheet row per annex row under the header row.
        const auto xlsx = out / (side->name_file + "_2025_03.xlsx");
        ASSERT_TRUE(m.generate_file_annex(loaded->rows, "xlsx", xlsx, loaded->headers).written);
        // A missing sheet entry becomes an empty string, which makes the first search below fail
        // as an ordinary expectation instead of dereferencing an empty result.
        const std::string sheet = read_zip_entry(xlsx, "xl/worksheets/sheet1.xml").value_or("");
        // Sheet rows count from 1 and the header takes row 1, so N annex rows end at row N + 1.
        // With the two rows of the detailed consumer case, row 3 must exist and row 4 must not.
        EXPECT_NE(sheet.find("<row r=\"" + std::to_string(loaded->rows.size() + 1) + "\""), std::string::npos);
        EXPECT_EQ(sheet.find("<row r=\"" + std::to_string(loaded->rows.size() + 2) + "\""), std::string::npos);
    }
}

// The store is not empty here: it holds a purchase, which the 13 % sales annex must not pick up.
// The test thus covers selection by category as well as the result for an annex without documents.
TEST_F(AnnexRows, AnEmptyPeriodGivesTheHeadersAndNoRows)
{
    file_dtes(fx, {dte_fixture("delivered/03_credito_fiscal")});
    auto m = model("_sales_contributor", "vat_withholding_13_percent");
    // False means that nothing was found, not that the model is unusable: load still succeeds
    // afterwards and returns the headers, so an empty table can keep its columns.
    EXPECT_FALSE(m->get_documents("_sales_contributor"));
    const auto loaded = m->load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->rows.empty());
    // Ten headers match the ten cells of the 13 % row in kind_cases. The size is asserted first
    // because the checks below index into the list.
    ASSERT_EQ(loaded->headers.size(), 10u);
    // The 13 % annex names cells 3 and 4 the other way round from the 1 % one.
    EXPECT_EQ(loaded->headers[3], "Serie de Documento");
    EXPECT_EQ(loaded->headers[4], "Resolucion");
    EXPECT_EQ(loaded->headers[7], "Monto Retención 13%");
}

// Each group of cells is tested on both sides of the month where it changes from "0" to blank. For
// purchases, January 2024 still gives "0" and February 2024 gives an empty text; for the two sales
// annexes the change falls between December 2024 and January 2025. Excluded subjects are checked
// on the "0" side only, their blank cells being covered by the March 2025 row in kind_cases.
TEST_F(AnnexRows, ClassificationCellsFollowTheLimitOfTheirGroup)
{
    struct Case {
        std::string category, annex, fixture, year, month;
        // The range checked is half-open: first 16 with count 4 means cells 16 to 19, and cell 20
        // belongs to something else.
        std::size_t first, count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"_purchases", "_purchases", "delivered/03_credito_fiscal", "2024", "01", 16, 4, "0"},
        {"_purchases", "_purchases", "delivered/03_credito_fiscal", "2024", "02", 16, 4, ""},
        {"_other_purchases", "excluded_subjects", "delivered/14_sujeto_excluido", "2024", "01", 8, 4, "0"},
        {"_sales_contributor", "_sales_contributor", "annex/03_venta_contribuyente", "2024", "12", 17, 2, "0"},
        {"_sales_contributor", "_sales_contributor", "annex/03_venta_contribuyente", "2025", "01", 17, 2, ""},
        {"_consumer_sales", "_consumer_sales", "annex/01_venta_consumidor", "2024", "12", 20, 2, "0"},
        {"_consumer_sales", "_consumer_sales", "annex/01_venta_consumidor", "2025", "01", 20, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annex + " " + c.year + "-" + c.month);
        DteStoreFixture store;
        // The DTE is dated the 5th of the month under test, for example 2024-01-05, so that it
        // falls in the very period the model is asked for.
        file_dtes(store, {dte(c.fixture, 1, c.year + "-" + c.month + "-05")});
        TaxesAnnexesModel m(store.context(), c.year, c.month, store.business_id(), c.category, c.annex, {},
                            catalogue_texts());
        ASSERT_TRUE(m.get_documents());
        const auto loaded = m.load();
        ASSERT_TRUE(loaded) << loaded.message();
        // Exactly one row is required before its cells are read; with none, the index into rows
        // would be out of range.
        ASSERT_EQ(loaded->rows.size(), 1u);
        for (std::size_t i = c.first; i < c.first + c.count; ++i)
            EXPECT_EQ(tagged(loaded->rows[0][i]), S(c.expected)) << "cell " << i;
    }
}

// A group is one day plus one document type, and it shows the codes of its earliest and latest
// documents. On 10/03 the invoices are 12 and 13 at 08:00 and 11 at 14:00, so the row runs from 12
// to 11, the tie at 08:00 going to 12. Its sums are 3 x 110.00 = 330.00 taxed and 3 x 120.00 =
// 360.00 in total. The export at 09:00 lies between them in time but has another type, so it forms
// its own row.
TEST_F(AnnexRows, ConsolidatedConsumerSalesGroupByDayAndType)
{
    // Three invoices and one export on one day; two invoices share the earliest time.
    file_dtes(fx, {
                      dte("delivered/11_exportacion", 10, "2025-03-10", "09:00:00"),
                      dte("annex/01_venta_consumidor", 11, "2025-03-10", "14:00:00"),
                      dte("annex/01_venta_consumidor", 12, "2025-03-10", "08:00:00"),
                      dte("annex/01_venta_consumidor", 13, "2025-03-10", "08:00:00"),
                      dte("annex/01_venta_consumidor", 14, "2025-03-11", "08:00:00"),
                  });
    auto m = model("_consumer_sales", "_consumer_sales", "consolidated");
    ASSERT_TRUE(m->get_documents());
    const auto loaded = m->load();
    ASSERT_TRUE(loaded) << loaded.message();
    ASSERT_EQ(loaded->rows.size(), 3u);
    // code_for gives the code as the DTE holds it, while the cells show it stripped, so the
    // expected value goes through the same stripping.
    const auto code = [](int n) { return S(UtilsModel::remove_spaces_and_hyphens(DteStoreFixture::code_for(n))); };
    // Only the cells that identify a group and its amounts are compared: date, type, first code,
    // last code, one amount and the total. The middle row reads cell 15 instead of 13 because the
    // export has its amount there and 0.00 in the taxed cell.
    const Rows summary = {
        {tagged(loaded->rows[0][0]), tagged(loaded->rows[0][2]), tagged(loaded->rows[0][7]), tagged(loaded->rows[0][8]),
         tagged(loaded->rows[0][13]), tagged(loaded->rows[0][19])},
        {tagged(loaded->rows[1][0]), tagged(loaded->rows[1][2]), tagged(loaded->rows[1][7]), tagged(loaded->rows[1][8]),
         tagged(loaded->rows[1][15]), tagged(loaded->rows[1][19])},
        {tagged(loaded->rows[2][0]), tagged(loaded->rows[2][2]), tagged(loaded->rows[2][7]), tagged(loaded->rows[2][8]),
         tagged(loaded->rows[2][13]), tagged(loaded->rows[2][19])},
    };
    const Rows expected = {
        {S("10/03/2025"), S("01"), code(12), code(11), D("330.00"), D("360.00")},
        {S("10/03/2025"), S("11"), code(10), code(10), D("503.50"), D("503.50")},
        {S("11/03/2025"), S("01"), code(14), code(14), D("110.00"), D("120.00")},
    };
    EXPECT_EQ(summary, expected);
}

// Calls the amount rule directly, without store or rows, to show which of the sums a document
// lands in. A third party on the invoice outweighs its own breakdown: the exempt 10.00 and taxed
// 110.00 become zero and a single 113.00 appears under on_behalf_of_others, while the total stays
// 120.00.
TEST_F(AnnexRows, ConsumerSalesAmountsByCountryItemKindAndThirdParty)
{
    const Json invoice = dte_fixture("annex/01_venta_consumidor");
    Json third = invoice;
    third["ventaTercero"] = {{"nit", "06140303031012"}, {"nombre", "Cooperativa Los Volcanes de R.L."}};
    // Each call starts from a new copy of the fixture, so country and item kind do not carry over
    // between cases. The two together choose the column: kind 2 goes to free_zone for SV and to
    // service_exports for GT, while kind 1 goes to exports_ca for GT and to exports_outside_ca for
    // US.
    auto export_to = [](const std::string& country, int item_kind) {
        Json e = dte_fixture("delivered/11_exportacion");
        e["receptor"]["codPais"] = country;
        e["emisor"]["tipoItemExpor"] = item_kind;
        return e;
    };
    struct Case {
        const char* name;
        Json dte;
        std::vector<std::string> expected;  // the nine sums
    };
    const std::vector<Case> cases = {
        {"invoice", invoice, {"10.00", "0.00", "110.00", "0.00", "0.00", "0.00", "0.00", "0.00", "120.00"}},
        {"third party", third, {"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "113.00", "120.00"}},
        {"SV, services",
         export_to("SV", 2),
         {"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "503.50", "0.00", "503.50"}},
        {"GT, services",
         export_to("GT", 2),
         {"0.00", "0.00", "0.00", "0.00", "0.00", "503.50", "0.00", "0.00", "503.50"}},
        {"GT, goods", export_to("GT", 1), {"0.00", "0.00", "0.00", "503.50", "0.00", "0.00", "0.00", "0.00", "503.50"}},
        {"US, goods", export_to("US", 1), {"0.00", "0.00", "0.00", "0.00", "503.50", "0.00", "0.00", "0.00", "503.50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes pointers to DTEs, so the documents have to outlive the call; here
        // they live in the cases vector.
        const ConsumerSalesAmounts s = TaxesAnnexesModel::get_consumer_sales_amounts({&c.dte});
        // The order of this list is the order of the expected values, with the total last.
        // Swapping two entries would make a case compare the wrong sums.
        const std::vector<std::string> sums = {
            s.exempt.to_string(),     s.non_subject.to_string(),         s.taxed.to_string(),
            s.exports_ca.to_string(), s.exports_outside_ca.to_string(),  s.service_exports.to_string(),
            s.free_zone.to_string(),  s.on_behalf_of_others.to_string(), s.total.to_string()};
        EXPECT_EQ(sums, c.expected);
    }
}

// The provider is identified by nrc when there is one, then by nit, then by dui. The first two
// share cell 4, but a dui goes to cell 15 and leaves cell 4 blank, so a reader of the row has to
// look at both cells.
TEST_F(AnnexRows, PurchaseProviderFallsBackToNitThenDui)
{
    Json by_nit = dte("delivered/03_credito_fiscal", 21);
    by_nit["emisor"].erase("nrc");
    Json by_dui = dte("delivered/03_credito_fiscal", 22);
    by_dui["emisor"].erase("nrc");
    by_dui["emisor"].erase("nit");
    by_dui["emisor"]["dui"] = "045678901";
    // The later time puts this DTE in the second row although it is filed first, which fixes which
    // row the checks below belong to.
    by_dui["identificacion"]["horEmi"] = "11:00:00";
    file_dtes(fx, {by_dui, by_nit});
    auto m = model("_purchases", "_purchases");
    ASSERT_TRUE(m->get_documents());
    const auto loaded = m->load();
    ASSERT_TRUE(loaded) << loaded.message();
    ASSERT_EQ(loaded->rows.size(), 2u);
    EXPECT_EQ(tagged(loaded->rows[0][4]), S("06140101901012"));
    EXPECT_EQ(tagged(loaded->rows[0][15]), S(""));
    EXPECT_EQ(tagged(loaded->rows[1][4]), S(""));
    EXPECT_EQ(tagged(loaded->rows[1][15]), S("045678901"));
}

TEST_F(AnnexRows, ThirdPartyInvoiceReportsTheNetWithoutVat)
{
    Json invoice = dte_fixture("annex/01_venta_consumidor");
    invoice["ventaTercero"] = {{"nit", "06140303031012"}, {"nombre", "Cooperativa Los Volcanes de R.L."}};
    invoice["resumen"]["subTotal"] = 113.0;
    invoice["resumen"]["totalIva"] = 13.0;
    TaxesAnnexesModel m(fx.context(), "2025", "03", fx.business_id(), "_sales_contributor",
                        "sales_for_domiciled_third_parties");
    m.set_annex_data({invoice});
    const auto loaded = m.load();
    ASSERT_TRUE(loaded) << loaded.message();
    ASSERT_EQ(loaded->rows.size(), 1u);
    EXPECT_EQ(tagged(loaded->rows[0][7]), D("100.00"));
    EXPECT_EQ(tagged(loaded->rows[0][8]), D("13.00"));
}

// Checks get_documents before and after the same four DTEs are invalidated. The three special
// purchase annexes stop finding their document, while the plain purchase and sales annexes still
// find theirs, and so does the 13 % withholding annex on the sales side.
TEST_F(AnnexRows, InvalidatedDtesLeaveOnlyThePerceptionWithholdingAndAdvanceAnnexes)
{
    file_dtes(fx, {dte("annex/03_compra_percepcion", 31), dte("annex/05_venta_retencion_tercero", 32),
                   dte("annex/09_liquidacion_recibida", 33), dte("annex/07_retencion_recibida", 34)});
    struct Case {
        std::string category, annex;
        bool kept_when_invalidated;
    };
    const std::vector<Case> cases = {
        {"_purchases", "vat_perception_1_percent", false},          {"_purchases", "vat_withholding_1_percent", false},
        {"_purchases", "advance_to_account_2_percent", false},      {"_purchases", "_purchases", true},
        {"_sales_contributor", "vat_withholding_13_percent", true}, {"_sales_contributor", "_sales_contributor", true}};
    // All six annexes must find a document first; without this pass, a false result after the
    // update could just as well mean that the DTE had never been filed properly.
    for (const Case& c : cases)
        ASSERT_TRUE(model(c.category, c.annex)->get_documents()) << c.annex;

    JsonReaderDteController controller(fx.context(), fx.business_id(), catalogue_texts());
    const Json invalidated = {
        {"status", "invalidated"}, {"details", "Invalidado"}, {"invalidacion", {{"codigoGeneracion", "X"}}}};
    // The numbers repeat those used when filing, each with the category its DTE was filed under:
    // 32 is the only sale, the other three are purchases.
    for (auto [category, n] : {std::pair{"_purchases", 31}, std::pair{"_sales_contributor", 32},
                               std::pair{"_purchases", 33}, std::pair{"_purchases", 34}}) {
        auto stored = controller.load("2025", "03", std::string(category), false, {{DteStoreFixture::code_for(n)}});
        // The filter by code must yield exactly this document, since its stored form is what
        // update_status receives next.
        ASSERT_EQ(stored.dtes.size(), 1u);
        ASSERT_TRUE(controller
                        .update_status(std::string(category), "2025", "03", stored.dtes[0],
                                       DteStoreFixture::code_for(n), invalidated)
                        .is_ok());
    }
    // A new model is made for each check, so get_documents reads the store again and cannot answer
    // from a list gathered before the update.
    for (const Case& c : cases)
        EXPECT_EQ(model(c.category, c.annex)->get_documents(), c.kept_when_invalidated) << c.annex;
}

// A DTE with nothing to report for its annex is left out without an error, so load succeeds with
// no rows. Here the DTEs are handed over directly, which shows that load applies these rules
// itself and does not depend on get_documents having filtered.
TEST_F(AnnexRows, SkipRulesDropDtesWithoutWhatTheirAnnexCounts)
{
    Json no_third = dte("annex/05_venta_retencion_tercero", 41);
    no_third["ventaTercero"] = nullptr;  // withheld, but not on behalf of a third party
    Json no_withholding = dte("annex/07_retencion_recibida", 42);
    // The amount is present but zero here, while the next DTE lacks its amount altogether. Both
    // have to count as nothing to report.
    no_withholding["resumen"]["totalIVAretenido"] = 0.0;
    Json no_advance = dte("annex/09_liquidacion_recibida", 43);
    no_advance["cuerpoDocumento"].erase("ivaPercibido");
    struct Case {
        Json dte;
        std::string category, annex;
    };
    for (const Case& c : std::vector<Case>{{no_third, "_sales_contributor", "vat_withholding_1_percent"},
                                           {no_withholding, "_purchases", "vat_withholding_1_percent"},
                                           {no_advance, "_purchases", "advance_to_account_2_percent"}}) {
        SCOPED_TRACE(c.annex);
        TaxesAnnexesModel m(fx.context(), "2025", "03", fx.business_id(), c.category, c.annex);
        m.set_annex_data({c.dte});
        const auto loaded = m.load();
        ASSERT_TRUE(loaded) << loaded.message();
        EXPECT_TRUE(loaded->rows.empty());
    }
}

// Returns the code exactly as the DTE holds it, because the failure message quotes it in that
// form. The DTE must have both keys, and the code must be a string.
std::string broken_code(const Json& dte)
{
    return dte["identificacion"]["codigoGeneracion"].get<std::string>();
}

// A DTE that a kind's rule skips is not read any further, so a time that does
// not read cannot fail those loads; the kinds that take the DTE still fail.
TEST_F(AnnexRows, SkippedDtesCannotFailTheLoad)
{
    // This one DTE serves the purchase and the sales annexes alike, which works because
    // set_annex_data takes it without filing it under a category.
    Json sale = dte("delivered/03_credito_fiscal", 61);
    sale["identificacion"]["horEmi"] = "1719:25";
    sale.erase("ventaTercero");
    sale["resumen"].erase("ivaPerci1");
    // Copied from sale after its time was spoilt, so it has two defects. The perception annex must
    // treat a missing resumen as no perception, not as a field that cannot be read.
    Json no_resumen = sale;
    no_resumen.erase("resumen");
    Json withheld = dte("annex/05_venta_retencion_tercero", 62);
    withheld["identificacion"]["horEmi"] = "1719:25";
    withheld["ventaTercero"] = nullptr;
    Json settlement = dte("annex/09_liquidacion_recibida", 63);
    settlement["identificacion"]["horEmi"] = "1719:25";
    settlement["cuerpoDocumento"]["ivaPercibido"] = 0.0;
    struct Case {
        Json dte;
        std::string category, annex;
    };
    // Each DTE lacks just what its annex counts: the sale has neither a third party nor ivaPerci1,
    // the withheld note has a null third party, and the settlement has a zero ivaPercibido. If the
    // skip rule ran after the time was read, these loads would fail instead of giving no rows.
    const std::vector<Case> skipped = {
        {sale, "_sales_contributor", "sales_for_domiciled_third_parties"},
        {sale, "_purchases", "vat_perception_1_percent"},
        {sale, "_sales_contributor", "vat_perception_1_percent"},
        {no_resumen, "_purchases", "vat_perception_1_percent"},
        {withheld, "_sales_contributor", "vat_withholding_1_percent"},
        {withheld, "_sales_contributor", "vat_withholding_13_percent"},
        {settlement, "_purchases", "advance_to_account_2_percent"},
    };
    for (const Case& c : skipped) {
        SCOPED_TRACE(c.annex + " " + c.category);
        auto m = model(c.category, c.annex);
        m->set_annex_data({c.dte});
        const auto loaded = m->load();
        ASSERT_TRUE(loaded) << loaded.message();
        EXPECT_TRUE(loaded->rows.empty());
    }
    // The counterpart to the loop above: the same sale goes to the two annexes that do report it,
    // where the unreadable time has to fail the load. This shows that the time really is bad and
    // was merely not reached before.
    for (const auto& [category, annex] : {std::pair{"_purchases", "_purchases"},
                                          std::pair{"_sales_contributor", "_sales_contributor"}}) {
        auto m = model(category, annex);
        m->set_annex_data({sale});
        const auto loaded = m->load();
        ASSERT_FALSE(loaded) << annex;
        EXPECT_EQ(loaded.message(),
                  "DTE " + broken_code(sale) + ": el campo identificacion.horEmi falta o no se puede leer.");
    }
}

// A difference of two members is computed exactly and rounded once, half-up;
// so is the sum of the exempt and non-subject purchases.
TEST_F(AnnexRows, DifferencesAreRoundedOnceFromTheExactValues)
{
    // With these values, rounding each member first gives a different answer. Exactly, 10.005 -
    // 0.004 = 10.001, which rounds to 10.00; rounded first it would be 10.01 - 0.00 = 10.01.
    // Likewise 0.005 + 0.005 = 0.01, against 0.01 + 0.01 = 0.02.
    Json purchase = dte("delivered/03_credito_fiscal", 71);
    purchase["resumen"]["totalGravada"] = 10.005;
    purchase["resumen"]["descuGravada"] = 0.004;
    purchase["resumen"]["totalNoSuj"] = 0.005;
    purchase["resumen"]["totalExenta"] = 0.005;
    // Covers a negative difference: 0.125 - 16.26 = -16.135 exactly, and the half goes away from
    // zero to -16.14. Rounding 0.125 to 0.13 first would give -16.13.
    Json sale = dte("delivered/03_credito_fiscal", 72);
    sale["resumen"]["totalGravada"] = 0.125;
    sale["resumen"]["descuGravada"] = 16.26;
    // The perception annex skips a DTE without this amount, so it is set to get a row whose
    // difference can be checked.
    sale["resumen"]["ivaPerci1"] = 1.0;
    struct Case {
        Json dte;
        std::string category, annex;
        std::size_t column;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {purchase, "_purchases", "_purchases", 9, "10.00"},
        {purchase, "_purchases", "_purchases", 6, "0.01"},
        {sale, "_sales_contributor", "_sales_contributor", 11, "-16.14"},
        {sale, "_sales_contributor", "vat_perception_1_percent", 6, "-16.14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annex + " column " + std::to_string(c.column));
        auto m = model(c.category, c.annex);
        m->set_annex_data({c.dte});
        const auto loaded = m->load();
        ASSERT_TRUE(loaded) << loaded.message();
        ASSERT_EQ(loaded->rows.size(), 1u);
        EXPECT_EQ(tagged(loaded->rows[0][c.column]), D(c.expected));
    }
    // Built by a lambda called on the spot so that the edited DTE can be const. It repeats the
    // negative difference for consumer sales, whose amounts come from another function than the
    // row cells above.
    const Json consumer = [] {
        Json d = dte_fixture("annex/01_venta_consumidor");
        d["resumen"]["totalGravada"] = 0.125;
        d["resumen"]["descuGravada"] = 16.26;
        return d;
    }();
    EXPECT_EQ(AnnexRowBuilder::get_consumer_sales_amounts({&consumer}).taxed, *Decimal::from_string("-16.14"));
}

// One unreadable DTE fails the whole load, even next to a good one, so a user never gets an annex
// that silently lacks a document. The four defects differ in kind: a missing field, a missing
// section, text where a number belongs, and a well-formed date that does not exist.
TEST_F(AnnexRows, ADteLackingWhatItsKindReadsFailsTheWholeLoad)
{
    Json no_time = dte_fixture("delivered/03_credito_fiscal");
    no_time["identificacion"].erase("horEmi");
    Json no_body = dte_fixture("delivered/03_credito_fiscal");
    no_body.erase("cuerpoDocumento");
    Json bad_amount = dte_fixture("delivered/03_credito_fiscal");
    bad_amount["resumen"]["totalGravada"] = "cien";
    Json bad_date = dte_fixture("delivered/03_credito_fiscal");
    bad_date["identificacion"]["fecEmi"] = "2025-02-30";
    const Json good = dte("delivered/03_credito_fiscal", 51);
    // One code serves all four cases because the broken DTEs are copies of the same fixture made
    // without a number, so they share its code. The good DTE has number 51, and the message must
    // not name it.
    const std::string code = broken_code(no_time);
    // The failure the user sees names the DTE and the field.
    const std::pair<const Json*, std::string> cases[] = {{&no_time, "identificacion.horEmi"},
                                                         {&no_body, "cuerpoDocumento"},
                                                         {&bad_amount, "resumen.totalGravada"},
                                                         {&bad_date, "identificacion.fecEmi"}};
    for (const auto& [broken, field] : cases) {
        SCOPED_TRACE(field);
        auto m = model("_purchases", "_purchases");
        // The good DTE comes first, so a row could already have been built when the broken one is
        // met; the result must still be a failure.
        m->set_annex_data({good, *broken});
        // The capture has to exist before load runs, and being local to the loop body it starts
        // empty for each case, which is why the count below is exactly one.
        LogCapture log;
        const auto loaded = m->load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(log.count(QtCriticalMsg, "An error occurred while loading annex data"), 1u);
        EXPECT_EQ(loaded.code(), TaxesAnnexesModel::DTE_FIELD_FAILURE);
        EXPECT_EQ(loaded.message(), "DTE " + code + ": el campo " + field + " falta o no se puede leer.");
    }
    // The invalidated-documents annex reads no time.
    TaxesAnnexesModel invalidated(fx.context(), "2025", "03", fx.business_id(), "_sales_contributor",
                                  "_invalidated_documents");
    // The DTE without horEmi, which fails the purchases annex above, is accepted here: which
    // fields are required depends on the kind.
    invalidated.set_annex_data({no_time});
    EXPECT_TRUE(invalidated.load());
}

// Covers both ordering rules: purchases with equal keys must keep their incoming order, which
// calls for a stable sort, and invalidated documents are ordered by control number whatever order
// they arrive in.
TEST_F(AnnexRows, EqualKeysKeepTheStoreOrderAndInvalidatedSortByControlNumber)
{
    // Same day, time and type: the order the store gave them.
    file_dtes(fx, {dte("delivered/03_credito_fiscal", 63), dte("delivered/03_credito_fiscal", 61),
                   dte("delivered/03_credito_fiscal", 62)});
    auto m = model("_purchases", "_purchases");
    ASSERT_TRUE(m->get_documents());
    std::vector<std::string> stored_order;
    // The order is read from the model before load and not written down as 63, 61, 62, because the
    // store decides in what order it returns the DTEs.
    for (const Json& d : *m->annex_data())
        stored_order.push_back(
            UtilsModel::remove_spaces_and_hyphens(d["identificacion"]["codigoGeneracion"].get<std::string>()));
    const auto loaded = m->load();
    ASSERT_TRUE(loaded);
    std::vector<std::string> row_order;
    for (const auto& row : loaded->rows)
        row_order.push_back(AnnexCellUtils::text(row[3]));
    EXPECT_EQ(row_order, stored_order);

    // The first DTE handed over has the higher control number, ending in 200, and the second ends
    // in 100. The first row must therefore be the second DTE, which the code of number 65 in its
    // last cell confirms.
    Json a = dte("annex/03_venta_contribuyente", 64);
    a["identificacion"]["numeroControl"] = "DTE-03-M001P001-000000000000200";
    Json b = dte("annex/03_venta_contribuyente", 65);
    b["identificacion"]["numeroControl"] = "DTE-03-M001P001-000000000000100";
    TaxesAnnexesModel invalidated(fx.context(), "2025", "03", fx.business_id(), "_sales_contributor",
                                  "_invalidated_documents");
    invalidated.set_annex_data({a, b});
    const auto rows = invalidated.load();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(
        tagged(rows->rows[0]),
        (std::vector<std::string>{S("DTE03M001P001000000000000100"), S("4"), Z, Z, S("03"), S("D"), S(SALE_03_STAMP), Z,
                                  Z, S(UtilsModel::remove_spaces_and_hyphens(DteStoreFixture::code_for(65)))}));
}

// The annex number depends on the category as well as the annex, and it is not unique: 7 stands
// for both the 1 % withholding on purchases and the invalidated documents. It therefore cannot
// serve as a key for looking up a kind.
TEST_F(AnnexRows, AnnexNumbersAndSpecialColumns)
{
    EXPECT_EQ(TaxesAnnexesModel::get_annex_number("advance_to_account_2_percent", "_sales_contributor"), "11");
    EXPECT_EQ(TaxesAnnexesModel::get_annex_number("vat_withholding_1_percent", "_purchases"), "7");
    EXPECT_EQ(TaxesAnnexesModel::get_annex_number("_invalidated_documents", "_sales_contributor"), "7");
    // The 13 % withholding has no number on the purchase side. The answer is an empty text, not an
    // error, so a caller has to allow for it.
    EXPECT_EQ(TaxesAnnexesModel::get_annex_number("vat_withholding_13_percent", "_purchases"), "");
    EXPECT_EQ(TaxesAnnexesModel::get_special_columns("sales_for_domiciled_third_parties").date_cols,
              (std::set<int>{2, 12}));
    // These positions fit the nine-cell row in kind_cases: the date in cell 1 and the annex number
    // in cell 8, the last one.
    EXPECT_EQ(TaxesAnnexesModel::get_special_columns("advance_to_account_2_percent", "_sales_contributor"),
              (AnnexSpecialColumns{{1}, 8}));
    // An unknown annex and the invalidated documents both give an empty result, although the
    // latter does have an annex number. Code using the special columns must therefore check that
    // the number column is set before reading it.
    EXPECT_TRUE(TaxesAnnexesModel::get_special_columns("unknown").empty());
    EXPECT_TRUE(TaxesAnnexesModel::get_special_columns("_invalidated_documents").empty());
}

}  // namespace
