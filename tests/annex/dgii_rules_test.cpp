#include <gtest/gtest.h>

#include "merovan/models/annex/taxes_annexes_model.h"

using namespace merovan;

namespace {

TEST(DgiiRules, IdentityNumbersAndAnnexNumbers)
{
    struct Case {
        const char* kind;
        const char* value;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"NIT", "0614-010814-006-6", "06140108140066"},
        {"nit ", "0614010814006", std::nullopt},       // 13 digits
        {"NIT", "06140108140066X", "06140108140066"},  // letters dropped before counting
        {"DUI", "04567890-1", "045678901"},
        {"DUI", "0456789-1", std::nullopt},
        {"NRC", "12345-6", "123456"},
        {"NRC", "123 456", std::nullopt},
        {"NRC", " 2345678 ", "2345678"},
        {"NIT_OR_NRC", "0614-010814-006-6", "06140108140066"},
        {"NIT_OR_NRC", "1234-5", "12345"},
        {"NIT_OR_NRC", "N/A", std::nullopt},
        {"ANNEX_NUMBER", "3", "3"},
        {"ANNEX_NUMBER", "11", "11"},
        {"ANNEX_NUMBER", "03", "03"},
        {"ANNEX_NUMBER", "123", std::nullopt},
        {"ANNEX_NUMBER", "A", std::nullopt},
        {"ANNEX_NUMBER", "", ""},  // a blank value is never invalid
        {"DUI", "   ", "   "},
        {"OTHER", "  texto  ", "texto"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaxesAnnexesModel::validate_and_format_dgii_document(c.kind, c.value), c.expected)
            << c.kind << " '" << c.value << "'";
}

TEST(DgiiRules, FieldMapPerKind)
{
    const DgiiFieldMap purchases = TaxesAnnexesModel::get_dgii_field_map("_purchases", "_purchases");
    EXPECT_EQ(purchases.nit_or_nrc, std::vector<int>{4});
    EXPECT_EQ(purchases.dui, std::vector<int>{15});
    EXPECT_EQ(TaxesAnnexesModel::get_dgii_field_map("excluded_subjects", "_other_purchases").mixed,
              (std::map<int, int>{{1, 0}}));
    const DgiiFieldMap advance_sales =
        TaxesAnnexesModel::get_dgii_field_map("advance_to_account_2_percent", "_sales_contributor");
    EXPECT_EQ(advance_sales.nit, std::vector<int>{0});
    EXPECT_EQ(advance_sales.dui, std::vector<int>{7});
    EXPECT_TRUE(TaxesAnnexesModel::get_dgii_field_map("_consumer_sales", "_consumer_sales").empty());
    EXPECT_TRUE(TaxesAnnexesModel::get_dgii_field_map("vat_withholding_13_percent", "_purchases").empty());
    EXPECT_TRUE(TaxesAnnexesModel::get_dgii_field_map("unknown", "_purchases").empty());
}

AnnexRow row_of(std::initializer_list<std::string> cells)
{
    AnnexRow row;
    for (const std::string& c : cells)
        row.emplace_back(c);
    return row;
}

TEST(DgiiRules, PhysicalDocumentRows)
{
    const std::string tesoreria = "Dirección General de Tesorería";
    struct Case {
        const char* name;
        const char* annex;
        AnnexRow row;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"form with differing numbers",
         "_sales_contributor",
         row_of({"01/03/2025", "2", "03", "R", "S", "100", "101", "", ""}),
         {"Para Clase 2 (Formulario Único): 'Número de Control Interno' (101) debe ser igual a 'Número de "
          "Documento' (100)"}},
        {"form with equal numbers", "_sales_contributor", row_of({"", "2", "03", "", "", "100", "100"}), {}},
        {"printed ticket, both ends differ",
         "_consumer_sales",
         row_of({"", "1", "02", "", "", "1", "9", "2", "8", ""}),
         {"Para Clase 1 (Imprenta): 'Número de Control Interno (Del)' (1) debe ser igual a 'Número de Documento "
          "(Del)' (2)",
          "Para Clase 1 (Imprenta): 'Número de Control Interno (Al)' (9) debe ser igual a 'Número de Documento "
          "(Al)' (8)"}},
        {"type 02 with a register",
         "_consumer_sales",
         row_of({"", "2", "02", "", "", "", "", "", "", "5"}),
         {"'N° de Máquina Registradora' debe estar vacío para Tipo 02"}},
        {"type 10 without a register",
         "_consumer_sales",
         row_of({"", "2", "10", "", "", "", "", "", "", " "}),
         {"'N° de Máquina Registradora' es requerido para Tipo 10"}},
        {"treasury with another name and a DUI",
         "_purchases",
         row_of({"", "3", "12", "", "06140108140066", "Otro", "", "", "", "", "", "", "", "", "", "045678901"}),
         {"Para NIT de Tesorería, el nombre debe ser '" + tesoreria + "'",
          "DUI debe estar vacío para NIT de Tesorería"}},
        {"another NIT",
         "_purchases",
         row_of({"", "3", "12", "", "06140101901012", "Otro", "", "", "", "", "", "", "", "", "", "045678901"}),
         {}},
        {"invalidated, class 1 with a preprinted range",
         "_invalidated_documents",
         row_of({"R", "1 Impreso", "25", "0", "03", "A", "S", "1", "2", ""}),
         {"'Desde/Hasta (preimpreso)' aplica solo para Clase 2 (Formulario Único)"}},
        {"invalidated, detail d and a generation code",
         "_invalidated_documents",
         row_of({"R", "2", "1", "5", "03", " d ", "S", "1", "2", "ABC"}),
         {"Para documentos físicos, 'Tipo de Detalle' debe ser 'A' o 'X'. Recibido: 'D'",
          "Para documentos físicos (Clase 1 o 2), 'Código de Generación' debe estar vacío"}},
        {"invalidated, type 10 with a long series",
         "_invalidated_documents",
         row_of({"R", "2", "", "", "10 Tiquete", "X", "ABCDEFGHIJKLMN", "1", "2", "0"}),
         {"Para Tipo 10, Serie debe tener máximo 13 caracteres. Actual: 14"}},
        {"too short to check", "_invalidated_documents", row_of({"R", "1", "25"}), {}},
        {"annex without rules", "vat_perception_1_percent", row_of({"", "1", "", "", "", "", "", "", "", "x"}), {}},
    };
    for (const Case& c : cases) {
        const PhysicalRowCheck check = TaxesAnnexesModel::validate_physical_document_row(c.annex, c.row);
        EXPECT_EQ(check.errors, c.errors) << c.name;
        EXPECT_EQ(check.valid, c.errors.empty()) << c.name;
    }
}

}  // namespace
