/*
 * Checks how DteCatalogModel turns a JSON tax document into amounts with two decimal places. The
 * tests load a fixture or parse inline text, ask for the amounts by type code and compare exact
 * decimals. The type code decides which members are read: mostly those of the summary, but those
 * of the body for "09". Absent members count as zero, while unreadable or oversized numbers must
 * raise std::invalid_argument. The last test covers the constant type tables and the default
 * selection.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/models/dte/dte_catalog_model.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// parse error the test is marked as failed and goes on with a default Json.
Json parse(std::string_view text)
{
    auto j = JsonUtils::parse(text);
    EXPECT_TRUE(j) << text;
    return j ? *j : Json();
}

Json fixture(const std::string& name)
{
    return parse(test::read_file(std::filesystem::path(MEROVAN_TEST_DATA_DIR) / "dte" / name));
}

// Dereferences the result unchecked, so pass only literals that are valid decimals.
Decimal d(const char* text)
{
    return *Decimal::from_string(text);
}

// net, vat, withheld, perceived, total, fovial, cotrans, other
void expect_amounts(const DteAmounts& a, std::array<const char*, 8> e)
{
    EXPECT_EQ(a.net, d(e[0])) << "net " << a.net.to_string();
    EXPECT_EQ(a.vat, d(e[1])) << "vat " << a.vat.to_string();
    EXPECT_EQ(a.withheld_vat, d(e[2])) << "withheld " << a.withheld_vat.to_string();
    EXPECT_EQ(a.perceived_vat, d(e[3])) << "perceived " << a.perceived_vat.to_string();
    EXPECT_EQ(a.total, d(e[4])) << "total " << a.total.to_string();
    EXPECT_EQ(a.fovial, d(e[5])) << "fovial " << a.fovial.to_string();
    EXPECT_EQ(a.cotrans, d(e[6])) << "cotrans " << a.cotrans.to_string();
    EXPECT_EQ(a.other_taxes, d(e[7])) << "other " << a.other_taxes.to_string();
    // Zero amounts must carry two places as well, which the value comparisons above do not show.
    for (const Decimal* v :
         {&a.net, &a.vat, &a.withheld_vat, &a.perceived_vat, &a.total, &a.fovial, &a.cotrans, &a.other_taxes})
        EXPECT_EQ(v->scale(), 2);
}

}  // namespace

TEST(DteCatalogAmounts, EveryFixtureTypeReadsItsOwnMembers)
{
    struct Case {
        const char* file;
        const char* type;
        std::array<const char*, 8> amounts;
    };
    // The totals show what is included. For "03", 116 is 100 + 13 + 2 + 1, so the withheld 1 is
    // not taken off; for "07", 101 is 100 + 1. For "14" net and total differ, 135 against 121.50,
    // so neither can stand in for the other.
    const Case cases[] = {
        {"issued/01_factura.json", "01", {"113", "13", "0", "0", "113", "0", "0", "0"}},
        {"issued/03_credito_fiscal.json", "03", {"100", "13", "1", "0", "116", "2", "1", "0"}},
        {"issued/05_nota_credito.json", "05", {"20", "2.60", "0", "0", "22.60", "0", "0", "0"}},
        {"issued/06_nota_debito.json", "06", {"19.99", "2.60", "0", "0", "22.59", "0", "0", "0"}},
        {"issued/07_retencion.json", "07", {"100", "0", "1", "0", "101", "0", "0", "0"}},
        {"issued/11_exportacion.json", "11", {"503.50", "0", "0", "0", "503.50", "0", "0", "0"}},
        {"issued/14_sujeto_excluido.json", "14", {"135", "0", "0", "0", "121.50", "0", "0", "0"}},
        {"issued/15_donacion.json", "15", {"250", "0", "0", "0", "250", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        // Names the fixture in each failure, since the checks in expect_amounts report the same
        // source lines for every case.
        SCOPED_TRACE(c.file);
        const Json dte = fixture(c.file);
        const DteAmounts a = DteCatalogModel::get_amounts_doc_type(c.type, dte, nullptr, true);
        expect_amounts(a, c.amounts);
        // The two narrower getters have to agree with the full result for the same document.
        EXPECT_EQ(DteCatalogModel::get_total_amount(c.type, dte), a.total);
        const auto [net, vat] = DteCatalogModel::get_net_vat_amounts(c.type, dte);
        EXPECT_EQ(net, a.net);
        EXPECT_EQ(vat, a.vat);
        // Without the breakdown its three parts stay zero, the rest is the same.
        const DteAmounts plain = DteCatalogModel::get_amounts_doc_type(c.type, dte);
        EXPECT_EQ(plain.total, a.total);
        EXPECT_TRUE(plain.fovial.is_zero() && plain.cotrans.is_zero() && plain.other_taxes.is_zero());
    }
}

TEST(DteCatalogAmounts, VatRulesOfTheCommonTypes)
{
    // totalIva wins over the tributos, whose "20" entries are then ignored.
    Json f01 = parse(R"({"resumen": {"subTotal": 100, "totalIva": 13.00, "montoTotalOperacion": 113.2,
        "tributos": [{"codigo": "20", "valor": 13.00}, {"codigo": "D1", "valor": 0.20}]}})");
    expect_amounts(DteCatalogModel::get_amounts_doc_type("01", f01, nullptr, true),
                   {"100", "13", "0", "0", "113.20", "0.20", "0", "0"});
    Json f01_no_iva = parse(R"({"resumen": {"totalIva": 0,
        "tributos": [{"codigo": "20", "valor": 5.00}, {"codigo": "59", "valor": 1.00}]}})");
    // A zero totalIva does not win: VAT falls back to the "20" entry and becomes 5. Code "59" is
    // neither fovial nor cotrans, so its 1 lands in the other taxes.
    expect_amounts(DteCatalogModel::get_amounts_doc_type("01", f01_no_iva, nullptr, true),
                   {"0", "5", "0", "0", "0", "0", "0", "1"});
    Json ccf = parse(R"({"resumen": {"montoTotalOperacion": 0, "totalPagar": 113.00}})");
    // A zero montoTotalOperacion is passed over and totalPagar supplies the 113.
    EXPECT_EQ(DteCatalogModel::get_total_amount("03", ccf), d("113"));
    Json null_total = parse(R"({"resumen": {"montoTotalOperacion": null, "totalPagar": "113.005"}})");
    // Null is passed over in the same way, and the text "113.005" is rounded half up to 113.01.
    EXPECT_EQ(DteCatalogModel::get_total_amount("03", null_total), d("113.01"));
    Json no_total = parse(R"({"resumen": {"montoTotalOperacion": "", "totalPagar": 0}})");
    EXPECT_EQ(DteCatalogModel::get_total_amount("05", no_total), d("0"));
}

TEST(DteCatalogAmounts, SectionsAndTypesWithoutAmounts)
{
    // "09" reads its body object, with or without a summary.
    Json dcl = parse(R"({"cuerpoDocumento": {"montoSujetoPercepcion": 200, "iva": 26, "ivaPercibido": 2,
        "liquidoApagar": 228, "tributos": [{"codigo": "20", "valor": 26}, {"codigo": "C8", "valor": 0.5}]}})");
    // The "20" entry repeats the 26 already given by iva and must not be added to it, which would
    // make 52. Code "C8" still fills cotrans.
    expect_amounts(DteCatalogModel::get_amounts_doc_type("09", dcl, nullptr, true),
                   {"200", "26", "0", "2", "228", "0", "0.50", "0"});
    Json dcl_list = parse(R"({"cuerpoDocumento": [{"iva": 26}], "resumen": {"subTotal": 5}})");
    // A body that is a list gives zeros, and there is no fallback to the summary: its subTotal of
    // 5 stays unused.
    expect_amounts(DteCatalogModel::get_amounts_doc_type("09", dcl_list, nullptr, true),
                   {"0", "0", "0", "0", "0", "0", "0", "0"});
    // A "03" without resumen, type "12" and unknown codes give zeros.
    Json no_summary = parse(R"({"cuerpoDocumento": {"iva": 26}})");
    expect_amounts(DteCatalogModel::get_amounts_doc_type("03", no_summary, nullptr, true),
                   {"0", "0", "0", "0", "0", "0", "0", "0"});
    Json full = fixture("issued/03_credito_fiscal.json");
    // The document does hold amounts, so these zeros come from the type code alone.
    for (const char* type : {"12", "99", ""})
        expect_amounts(DteCatalogModel::get_amounts_doc_type(type, full, nullptr, true),
                       {"0", "0", "0", "0", "0", "0", "0", "0"});
    // A given summary replaces "resumen"; an empty one does not.
    Json other = parse(R"({"subTotal": 7, "totalPagar": 8})");
    EXPECT_EQ(DteCatalogModel::get_total_amount("03", full, &other), d("8"));
    Json empty = Json::object();
    EXPECT_EQ(DteCatalogModel::get_total_amount("03", full, &empty), d("116"));
    // "07" sums the two members as read and rounds once.
    Json cr = parse(R"({"resumen": {"totalSujetoRetencion": 0.005, "totalIVAretenido": "0.005"}})");
    // 0.005 + 0.005 is 0.010, which gives 0.01. Rounding each part first would give 0.01 + 0.01 =
    // 0.02.
    EXPECT_EQ(DteCatalogModel::get_total_amount("07", cr), d("0.01"));
}

TEST(DteCatalogAmounts, TributosBreakdownNormalisesCodes)
{
    // The code " d1 " has to be trimmed and upper-cased to match. An entry without a code counts
    // as another tax, and entries that are empty, null or without a value add nothing.
    const auto b = DteCatalogModel::get_tributos_breakdown(parse(R"([
        {"codigo": " d1 ", "valor": 0.20}, {"codigo": "c8", "valor": 0.1}, {"valor": 1.005},
        {"codigo": "20", "valor": 2.675}, {}, null, {"codigo": "59"}])"));
    EXPECT_EQ(b.fovial, d("0.20"));
    EXPECT_EQ(b.cotrans, d("0.10"));
    EXPECT_EQ(b.other_taxes, d("1.01"));
    // 2.675 has no exact binary form and lies slightly below that value as a double, so rounding
    // the double would give 2.67. The expected 2.68 needs the decimal digits as written.
    EXPECT_EQ(b.vat, d("2.68"));
    const auto none = DteCatalogModel::get_tributos_breakdown(Json());
    EXPECT_TRUE(none.fovial.is_zero() && none.vat.is_zero() && none.other_taxes.is_zero());
}

TEST(DteCatalogAmounts, MembersWithoutANumberFailTheOperation)
{
    // A null subTotal fails here, unlike the null montoTotalOperacion above, which has totalPagar
    // to fall back on.
    for (const char* text : {R"({"resumen": {"subTotal": null}})", R"({"resumen": {"ivaRete1": "abc"}})",
                             R"({"resumen": {"tributos": [{"codigo": "20", "valor": "x"}]}})",
                             R"({"resumen": {"montoTotalOperacion": "n/a"}})"}) {
        const Json dte = parse(text);
        EXPECT_THROW(DteCatalogModel::get_amounts_doc_type("03", dte), std::invalid_argument) << text;
    }
    try {
        // Only the total is asked for, yet the bad subTotal still fails the call, so a caller
        // cannot get a total from a partly unreadable document.
        DteCatalogModel::get_total_amount("03", parse(R"({"resumen": {"subTotal": "abc"}})"));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot convert value to Decimal: abc");
    }
}

// An amount of 38 digits reads as a number but has no two-place form: it is
// refused like any other unusable amount, with the one documented failure.
TEST(DteCatalogAmounts, AmountsTooLargeForTwoPlacesFailAsUnreadable)
{
    const std::string digits38(38, '9');
    struct Case {
        std::string type, dte;
    };
    // The limit is 38 digits including the two decimals. 1e37 has 38 digits before the point and
    // would need 40. In the first "07" case each 9e35 fits alone, but the sum 1.8e36 has 37 digits
    // and would need 39.
    const std::vector<Case> cases = {
        {"03", R"({"resumen": {"subTotal": )" + digits38 + "}}"},
        {"03", R"({"resumen": {"subTotal": ")" + digits38 + R"("}})"},
        {"01", R"({"resumen": {"totalIva": 1e37}})"},
        {"03", R"({"resumen": {"tributos": [{"codigo": "20", "valor": )" + digits38 + "}]}}"},
        {"07", R"({"resumen": {"totalSujetoRetencion": 9e35, "totalIVAretenido": 9e35}})"},
        {"07", R"({"resumen": {"totalSujetoRetencion": )" + std::string(37, '9') + "}}"},
        {"09", R"({"cuerpoDocumento": {"liquidoApagar": )" + digits38 + "}}"},
    };
    for (const Case& c : cases) {
        const Json dte = parse(c.dte);
        try {
            DteCatalogModel::get_amounts_doc_type(c.type, dte, nullptr, true);
            ADD_FAILURE() << "no failure: " << c.dte;
        } catch (const std::invalid_argument& e) {
            // rfind with position 0 matches only at the start, so this tests the prefix and leaves
            // the reported value open.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot convert value to Decimal: ", 0), 0u) << e.what();
        } catch (const std::exception& e) {
            // Another exception type is noted as a failure for this document, and the remaining
            // cases still run.
            ADD_FAILURE() << c.dte << ": " << e.what();
        }
    }
    // 36 digits still fit with their two places.
    const Json fits = parse(R"({"resumen": {"subTotal": )" + std::string(36, '9') + "}}");
    // 36 digits plus two decimals make exactly 38, the largest size that passes.
    EXPECT_EQ(DteCatalogModel::get_amounts_doc_type("03", fits).net.to_string(), std::string(36, '9') + ".00");
}

TEST(DteCatalogTables, TypeTablesAndSets)
{
    EXPECT_EQ(DOC_TYPE.size(), 11u);
    EXPECT_EQ(DOC_TYPE.find("03"), "Comprobante de crédito fiscal");
    EXPECT_EQ(DOC_TYPE_ABBREVIATION.find("14"), "FSEE");
    EXPECT_FALSE(DOC_TYPE.find("12"));
    // Type "14" has different values in the purchase and sales tables, so mixing up the two would
    // show here.
    EXPECT_EQ(SUMMARY_PURCHASES_DTE_SELECTION.find("14"), "1");
    EXPECT_EQ(SUMMARY_SALES_DTE_SELECTION.find("14"), "0");
    EXPECT_TRUE(PURCHASES_TYPES.contains("11"));
    EXPECT_FALSE(PURCHASES_TYPES.contains("01"));
    EXPECT_TRUE(PURCHASES_CATEGORIES.contains("_other_purchases"));
    EXPECT_TRUE(DISCARDED_STATUSES.contains("DTE_NOT_BELONG"));
    EXPECT_FALSE(DOC_INCOME_TYPE.contains("11"));
    // Entry order is part of the table: code "0" has to stay last.
    EXPECT_EQ(DOC_INCOME_TYPE.entries().back().code, "0");
    EXPECT_EQ(DOC_SECTOR.find("9"), DOC_OPERATION_TYPE.find("9"));

    Json selection = DteCatalogModel::dte_types_default_selection();
    EXPECT_EQ(selection.size(), 11u);
    // Changing the returned selection must not leak into later calls, so a fresh one still has 1
    // for "01".
    selection["01"] = 0;
    EXPECT_EQ(DteCatalogModel::dte_types_default_selection()["01"], 1);
}
