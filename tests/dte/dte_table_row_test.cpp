/*
 * Checks how a stored DTE becomes a table row, how rows are searched, and how the identifiers of
 * the download tree are taken apart. DteTableRow::build takes the document and a table name, which
 * together decide the columns, the counterpart shown and the period. The row's display values are
 * then what SearchCache folds into searchable text, keyed by a row identifier.
 * DownloadTreeSelection is independent of both and converts between a node identifier and its
 * account, year and month.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/models/dte/search_cache.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

// Imitates a document with the application's own data attached: the metadata goes under
// "_merovan", beside the document's fields. Empty metadata adds no member at all, which is how the
// fallbacks for period and status are reached.
Json stored(const std::string& name, Json merovan_meta = Json::object())
{
    auto dte = JsonUtils::parse(test::read_file(std::filesystem::path(MEROVAN_TEST_DATA_DIR) / "dte" / name));
    EXPECT_TRUE(dte) << name;
    Json out = dte ? *dte : Json::object();
    if (!merovan_meta.empty())
        out["_merovan"] = std::move(merovan_meta);
    return out;
}

// The parse result is dereferenced unchecked, so the text must be a valid decimal number.
Decimal d(const char* text)
{
    return *Decimal::from_string(text);
}

}  // namespace

TEST(DteTableRow, PurchaseRowCarriesEveryValueInColumnOrder)
{
    // The period in the metadata is one month after the issue date of 2025-03-14, so the row's
    // period shows which of the two was used.
    const Json dte =
        stored("delivered/03_credito_fiscal.json", Json{{"current_period", "2025-04"}, {"date_source", "EMAIL"}});
    auto row = DteTableRow::build(dte, "_purchases");
    ASSERT_TRUE(row);
    // Purchase tables have one column more than sales tables, the item descriptions at the end.
    ASSERT_EQ(row->size(), 21u);
    EXPECT_EQ(row->text(COL_DTE_TYPE), "03");
    EXPECT_EQ(row->text(COL_NAME_DOCUMENT), "Comprobante de crédito fiscal");
    EXPECT_EQ(row->text(COL_GENERATION_CODE), dte["identificacion"]["codigoGeneracion"]);
    EXPECT_EQ(row->text(COL_CONTROL_NUMBER), "DTE-03-M001P001-000000000000002");
    EXPECT_EQ(row->text(COL_ISSUE_DATE), "2025-03-14");
    EXPECT_EQ(row->text(COL_IDENTIFICATION), "1234567");  // the issuer's NRC
    EXPECT_EQ(row->text(COL_NAME_LEGAL), "Distribuidora El Roble, S.A. de C.V.");
    EXPECT_EQ(row->amount(COL_NET_AMOUNT), d("100"));
    EXPECT_EQ(row->amount(COL_VAT), d("13"));
    EXPECT_EQ(row->amount(COL_WITHHELD_VAT), d("1"));
    EXPECT_EQ(row->amount(COL_PERCEIVED_VAT), d("0"));
    EXPECT_EQ(row->amount(COL_INCOME_TAX), d("0"));
    EXPECT_EQ(row->amount(COL_FOVIAL), d("2"));
    EXPECT_EQ(row->amount(COL_COTRANS), d("1"));
    EXPECT_EQ(row->amount(COL_OTHER_TAXES), d("0"));
    // The total is 100 net + 13 VAT + 2 FOVIAL + 1 COTRANS = 116. The withheld 1 is not
    // subtracted, which is why it differs from the 115 in this document's totalPagar.
    EXPECT_EQ(row->amount(COL_TOTAL), d("116"));
    // The metadata holds no mh_status, so the row shows the text for a document that has not been
    // queried.
    EXPECT_EQ(row->text(COL_STATUS), "No Consultado");
    EXPECT_EQ(row->text(COL_CATEGORY), "_purchases");
    EXPECT_EQ(row->text(COL_CURRENT_PERIOD), "2025-04");
    EXPECT_EQ(row->text(COL_RECEPTION_STAMP), dte["selloRecibido"]);
    // Descriptions are joined with a bare comma and no quoting. The second one contains a comma
    // itself, so the cell cannot be split back into items.
    EXPECT_EQ(row->text(COL_ITEM_DESCRIPTIONS), "Diésel 10 galones,Servicio de entrega {zona}{norte}, [ruta 5, ]");

    const auto shown = row->display_values();
    // Amounts are kept as decimals in the row and get their two fixed places only when displayed.
    EXPECT_EQ(shown[COL_TOTAL], "116.00");
    EXPECT_EQ(shown[COL_VAT], "13.00");
    const auto exported = row->export_values();
    // Three of the 21 cells are not exported: category, period and reception stamp. They lie
    // between the status and the descriptions, so the descriptions move up to index 17 while
    // earlier cells keep theirs.
    ASSERT_EQ(exported.size(), 18u);
    EXPECT_EQ(std::get<std::string>(exported[17]), row->text(COL_ITEM_DESCRIPTIONS));
    EXPECT_EQ(std::get<std::string>(exported[COL_STATUS]), "No Consultado");
}

TEST(DteTableRow, CounterpartAndPeriodFollowTypeAndTable)
{
    // The size tells purchase tables (21) from sales tables (20), and the remaining members are
    // what changes with the document type and the table.
    struct Case {
        const char* file;
        const char* table;
        std::size_t size;
        const char* identification;
        const char* name;
        const char* income_tax;
    };
    const Case cases[] = {
        // A sale to a consumer named by DUI: receptor numDocumento without its hyphen.
        {"delivered/01_factura.json", "_consumer_sales", 20, "045678901", "José Martínez", "0"},
        {"delivered/07_retencion.json", "_sales_contributor", 20, "1234567", "Distribuidora El Roble, S.A. de C.V.",
         "0"},
        {"delivered/14_sujeto_excluido.json", "_other_purchases", 21, "034567891", "María Hernández", "13.50"},
        // The business donates: the row names the donatario in a purchase table...
        {"delivered/15_donacion.json", "_other_purchases", 21, "7654321", "Fundación Pan para Todos", "0"},
        // ...and the donante in a sales table.
        {"delivered/15_donacion.json", "_sales_contributor", 20, "2345678", "Panadería La Espiga, S.A. de C.V.", "0"},
        {"delivered/11_exportacion.json", "_consumer_sales", 20, "US771234567", "Bakery Imports LLC", "0"},
    };
    for (const Case& c : cases) {
        // The table is part of the trace because the donation file appears twice with different
        // expectations.
        SCOPED_TRACE(std::string(c.file) + " " + c.table);
        auto row = DteTableRow::build(stored(c.file), c.table);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->size(), c.size);
        EXPECT_EQ(row->text(COL_IDENTIFICATION), c.identification);
        EXPECT_EQ(row->text(COL_NAME_LEGAL), c.name);
        EXPECT_EQ(row->amount(COL_INCOME_TAX), d(c.income_tax));
        EXPECT_EQ(row->text(COL_CURRENT_PERIOD), "2025-03");  // from fecEmi
        // The same three cells are left out for both kinds of table, giving 18 exported values for
        // purchases and 17 for sales.
        EXPECT_EQ(row->export_values().size(), c.size - 3);
    }
    const Json queried =
        stored("delivered/05_nota_credito.json",
               Json{{"current_period", "2025-05"},
                    {"mh_status", {{"status", "success"}, {"details", "Transmitido Satisfactoriamente"}}}});
    // Three periods compete here and the argument wins: 2025-06 is passed in, the metadata says
    // 2025-05, and the issue date would only be used without either.
    auto row = DteTableRow::build(queried, "_purchases", "2025-06");
    ASSERT_TRUE(row);
    // The cell shows the details of the answer, not its short status word.
    EXPECT_EQ(row->text(COL_STATUS), "Transmitido Satisfactoriamente");
    EXPECT_EQ(row->text(COL_CURRENT_PERIOD), "2025-06");
}

TEST(DteTableRow, UnknownTypesAndBrokenAmounts)
{
    Json odd = stored("issued/03_credito_fiscal.json");
    // An unknown type still gives a row, so the document stays visible. Its total becomes zero
    // even though the summary of the original type is still in the file.
    odd["identificacion"]["tipoDte"] = "12";
    odd.erase("emisor");
    auto row = DteTableRow::build(odd, "_purchases");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(COL_NAME_DOCUMENT), "Unknown");
    EXPECT_EQ(row->amount(COL_TOTAL), d("0"));
    EXPECT_EQ(row->text(COL_NAME_LEGAL), "");
    EXPECT_EQ(row->text(COL_RECEPTION_STAMP), "");

    Json broken = stored("issued/03_credito_fiscal.json");
    // An amount that is not a number must not pass as zero: no row is built, the reason is handed
    // back and one warning is logged.
    broken["resumen"]["subTotal"] = "cien";
    // Created before the build so that the warning is caught.
    test::LogCapture log;
    std::string error;
    EXPECT_FALSE(DteTableRow::build(broken, "_purchases", {}, &error));
    EXPECT_EQ(error, "Cannot convert value to Decimal: cien");
    EXPECT_EQ(log.count(QtWarningMsg, "left out"), 1u);
}

TEST(DteTableRow, ExcelHeaderMapInRowOrder)
{
    // Wrapping the key in angle brackets makes translated headings recognisable: whatever comes
    // back without them was not looked up.
    const TextLookup tr = [](std::string_view key) {
        std::string text(1, '<');
        text.append(key).push_back('>');
        return text;
    };
    auto sales = DteTableRow::excel_header_map(tr, "_consumer_sales");
    ASSERT_EQ(sales.size(), 17u);
    const std::vector<std::string> keys = {"dte_type",   "name_document",  "generation_code", "control_number",
                                           "issue_date", "identification", "name_legal",      "net_amount",
                                           "vat",        "withheld_vat",   "perceived_vat",   "income_tax",
                                           "fovial",     "cotrans",        "other_taxes",     "total",
                                           "status"};
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(sales[i].first, keys[i]);
    // The translation key "type" is not the column key "dte_type", so neither can be derived from
    // the other.
    EXPECT_EQ(sales[0].second, "<type>");
    // FOVIAL and COTRANS are fixed headings, the same in each language.
    EXPECT_EQ(sales[12].second, "FOVIAL");
    EXPECT_EQ(sales[13].second, "COTRANS");
    auto purchases = DteTableRow::excel_header_map(tr, "_other_purchases");
    ASSERT_EQ(purchases.size(), 18u);
    EXPECT_EQ(purchases.back(), (std::pair<std::string, std::string>{"item_descriptions", "<description_purchase>"}));
}

TEST(SearchCache, MatchingIgnoresCaseAndHyphens)
{
    SearchCache cache;
    // Cells are stored in lower case, and one with hyphens is also stored without them. The query
    // loses its hyphens too, so "cd-1" becomes "cd1" and is found in "abcd12". Queries that come
    // out empty, such as "-" or blanks, match the row.
    cache.cache_row_values("r1", std::vector<std::string>{"ABCD-12", "Panadería"});
    for (const char* query : {"abcd12", "ABCD-12", "cd-1", "d1", "  ", "", "PANADERÍA", "-"})
        EXPECT_TRUE(cache.cached_query_match("r1", query)) << query;
    EXPECT_FALSE(cache.cached_query_match("r1", "abce"));
    // A row that was never cached matches nothing except a blank query.
    EXPECT_FALSE(cache.cached_query_match("never", "a"));
    EXPECT_TRUE(cache.cached_query_match("never", " "));

    // The cells become "xa by", so a query with a space can match across the border between two
    // cells.
    cache.cache_row_values("r2", std::vector<std::string>{"xa", "by"});
    EXPECT_TRUE(cache.cached_query_match("r2", "a b"));
    // Caching the same row again replaces its text; otherwise the old values would still be found.
    cache.cache_row_values("r2", std::vector<std::string>{"zz"});
    EXPECT_FALSE(cache.cached_query_match("r2", "a b"));

    // "AB-1" contributes "ab-1 ab1". The empty cell adds nothing but keeps its separator, hence
    // the two spaces before "c", which has no hyphen and appears once.
    EXPECT_EQ(SearchCache::build_row_search_text(std::vector<std::string>{"AB-1", "", "c"}), "ab-1 ab1  c");
    EXPECT_EQ(SearchCache::build_row_search_text(std::vector<std::string>{}), "");
    EXPECT_EQ(SearchCache::normalize_query("  Ab-C "), "abc");
}

TEST(SearchCache, FindsATableRowByItsGenerationCodeWithoutHyphens)
{
    const Json dte = stored("delivered/06_nota_debito.json");
    auto row = DteTableRow::build(dte, "_purchases");
    ASSERT_TRUE(row);
    SearchCache cache;
    const std::string code = row->text(COL_GENERATION_CODE);
    cache.cache_row_values(code, row->display_values());
    std::string typed;
    // Builds what a user might type: the code in lower case without hyphens. The cast to unsigned
    // char is needed because std::tolower is undefined for negative values.
    for (char c : code)
        if (c != '-')
            typed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    EXPECT_TRUE(cache.cached_query_match(code, typed));
    // Amounts are searchable in the form shown, with two decimals.
    EXPECT_TRUE(cache.cached_query_match(code, "22.59"));
}

TEST(DownloadTreeSelection, SplitsOnlyATrailingYearAndMonth)
{
    struct Case {
        const char* node;
        std::vector<std::string> parts;
    };
    // Parts are taken from the end, and only if they have the form of a year or of a year and
    // month. "box_2025_13" stays whole because 13 is no month, and "_2025" because no account
    // would be left in front of it.
    const Case cases[] = {
        {"ana@example.com", {"ana@example.com"}},
        {"ana@example.com_2025", {"ana@example.com", "2025"}},
        {"ana@example.com_2025_03", {"ana@example.com", "2025", "03"}},
        {"juan_perez@mi_empresa.com.sv_2025_03", {"juan_perez@mi_empresa.com.sv", "2025", "03"}},
        {"juan_perez@mi_empresa.com.sv_2025", {"juan_perez@mi_empresa.com.sv", "2025"}},
        {"juan_perez@mi_empresa.com.sv", {"juan_perez@mi_empresa.com.sv"}},
        {"a1b2c3_12", {"a1b2c3_12"}},      // a month needs a year before it
        {"box_2025_13", {"box_2025_13"}},  // no month 13
        {"box_25_03", {"box_25_03"}},      // a year has four digits
        {"_2025", {"_2025"}},
    };
    for (const Case& c : cases) {
        auto s = DownloadTreeSelection::parse(c.node);
        ASSERT_TRUE(s) << c.node;
        EXPECT_EQ(s->parts(), c.parts) << c.node;
        // Joining the parts again must give back the identifier, whether or not it was split.
        EXPECT_EQ(s->node_id(), c.node);
    }
    EXPECT_FALSE(DownloadTreeSelection::parse(""));

    auto carried = DownloadTreeSelection::from_parts("x_2024@mail.com", "2025", "03");
    ASSERT_TRUE(carried);
    EXPECT_EQ(DownloadTreeSelection::parse(carried->node_id()), carried);
    // Building from parts applies the same rules as parsing: no month without a year, four digits
    // for a year, and an account that is not empty.
    EXPECT_FALSE(DownloadTreeSelection::from_parts("a@b.c", "", "03"));
    EXPECT_FALSE(DownloadTreeSelection::from_parts("a@b.c", "25"));
    EXPECT_FALSE(DownloadTreeSelection::from_parts(""));
}
