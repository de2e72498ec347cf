#include <gtest/gtest.h>

#include "merovan/models/annex/annex_export_pipeline.h"
#include "tests/annex/annex_test_support.h"
#include "tests/annex/sheet_test_support.h"

using namespace merovan;
using namespace merovan::test;

namespace {

struct Prompt {
    std::string kind, title, message;
};

class RecordingPrompts : public AnnexExportPrompts {
public:
    bool ask(const std::string& title, const std::string& message) override
    {
        shown.push_back({"ask", title, message});
        return answer;
    }
    void error(const std::string& title, const std::string& message) override
    {
        shown.push_back({"error", title, message});
    }
    void warning(const std::string& title, const std::string& message) override
    {
        shown.push_back({"warning", title, message});
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const Prompt& p : shown)
            out.push_back(p.kind + ":" + p.title);
        return out;
    }
    std::vector<Prompt> shown;
    bool answer = true;
};

AnnexCell amount(const char* text)
{
    return *Decimal::from_string(text);
}

AnnexRow complete_purchase(const SheetModel& s, const std::string& doc, const std::string& provider = "123456")
{
    return row_with(s, {{"A", std::string("01/03/2025")},
                        {"B", std::string("4")},
                        {"C", std::string("03")},
                        {"D", doc},
                        {"E", provider},
                        {"F", std::string("Proveedor")},
                        {"J", amount("100")},
                        {"N", amount("13")},
                        {"O", amount("100")},
                        {"Q", std::string("1 Gravada")},
                        {"R", std::string("1 Costo")},
                        {"S", std::string("2 Comercio")},
                        {"T", std::string("5 Costo Artículos Producidos/Comprados Interno")}});
}

class ExportPipeline : public ::testing::Test {
protected:
    std::unique_ptr<SheetModel> sheet = make_sheet("_purchases", "_purchases");
    RecordingPrompts prompts;
    AnnexExportPipeline pipeline{*sheet, catalogue_texts(), prompts};

    void load(AnnexRows rows, int untouched = 0)
    {
        sheet->apply_sheet_data(std::move(rows));
        if (untouched > 0)
            sheet->append_rows(untouched, true);
    }
};

const std::string kNoData = "No hay datos válidos para generar el archivo";

TEST_F(ExportPipeline, AnEditorExportedAtOnceShowsOneNoDataError)
{
    load({});
    for (const char* type : {"csv", "xlsx"}) {
        prompts.shown.clear();
        EXPECT_FALSE(pipeline.generate_rows(type)) << type;
        ASSERT_EQ(prompts.kinds(), (std::vector<std::string>{"error:Error"})) << type;
        EXPECT_EQ(prompts.shown[0].message, kNoData);
    }
}

TEST_F(ExportPipeline, UntouchedRowsAreLeftOutAndCodesWritten)
{
    load({complete_purchase(*sheet, "DOC-1")}, 9);
    const auto csv = pipeline.generate_rows("csv");
    ASSERT_TRUE(csv);
    EXPECT_TRUE(prompts.shown.empty());
    ASSERT_EQ(csv->size(), 1u);
    const AnnexRow& row = (*csv)[0];
    ASSERT_EQ(row.size(), 21u);  // A to U: V and W are hidden
    EXPECT_EQ(tagged(row)[2], S("03"));
    EXPECT_EQ(tagged(row)[16], S("1"));
    EXPECT_EQ(tagged(row)[19], S("5"));
    EXPECT_EQ(tagged(row)[20], S("3"));
    EXPECT_EQ(tagged(row)[9], D("100.00"));

    const auto xlsx = pipeline.generate_rows("xlsx");
    ASSERT_TRUE(xlsx);
    EXPECT_EQ((*xlsx)[0].size(), 23u);
}

TEST_F(ExportPipeline, PartialRowsAreAskedAbout)
{
    AnnexRow no_provider = complete_purchase(*sheet, "DOC-2", "");
    load({complete_purchase(*sheet, "DOC-1"), no_provider});
    prompts.answer = false;
    EXPECT_FALSE(pipeline.generate_rows("csv"));
    ASSERT_EQ(prompts.kinds(), (std::vector<std::string>{"ask:Filas Incompletas Detectadas"}));  // nothing after no
    EXPECT_EQ(prompts.shown[0].message,
              "Se encontraron 1 fila(s) con datos incompletos:\n\n"
              "- Fila 2: Columnas requeridas vacías: NIT o NRC del Proveedor\n\n"
              "¿Desea continuar sin incluir estas filas en la generación?");

    prompts.shown.clear();
    prompts.answer = true;
    const auto rows = pipeline.generate_rows("csv");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(tagged((*rows)[0])[3], S("DOC-1"));
}

TEST_F(ExportPipeline, ALongListOfPartialRowsNamesTheFirstTen)
{
    AnnexRows rows = {complete_purchase(*sheet, "DOC-0")};
    for (int i = 1; i <= 12; ++i) {
        AnnexRow r = complete_purchase(*sheet, "DOC-" + std::to_string(i));
        for (int c = col("G"); c <= col("O"); ++c)
            r[static_cast<std::size_t>(c)] = amount("0");  // every amount zero
        rows.push_back(r);
    }
    load(rows);
    const auto partial = pipeline.find_partial_rows(sheet->non_empty_rows());
    ASSERT_EQ(partial.size(), 12u);
    EXPECT_EQ(partial[0].position, 2);
    EXPECT_EQ(partial[0].reason, "Columnas numéricas vacías");
    prompts.answer = false;
    EXPECT_FALSE(pipeline.handle_partial_rows_dialog(partial));
    const std::string& message = prompts.shown[0].message;
    EXPECT_NE(message.find("- Fila 11: Columnas numéricas vacías\n- ... y 2 fila(s) más\n\n"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("- Fila 12:"), std::string::npos);
}

TEST_F(ExportPipeline, ADuiBesideANitStopsTheCsvButNotTheWorkbook)
{
    AnnexRow row = complete_purchase(*sheet, "DOC-1");
    row[static_cast<std::size_t>(col("P"))] = std::string("123456789");
    load({row});
    EXPECT_FALSE(pipeline.generate_rows("csv"));
    ASSERT_EQ(prompts.kinds(), (std::vector<std::string>{"error:Error de Validación", "error:Error"}));
    EXPECT_EQ(prompts.shown[0].message.substr(0, 32), "Fila 1: Conflicto de documentos.");
    EXPECT_NE(prompts.shown[0].message.find("DUI (Columna P) como el NIT/NRC (Columna E)"), std::string::npos);
    EXPECT_EQ(prompts.shown[1].message, kNoData);

    prompts.shown.clear();
    EXPECT_TRUE(pipeline.generate_rows("xlsx"));
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(ExportPipeline, AnEmptyClassificationNamesItsColumn)
{
    AnnexRow row = complete_purchase(*sheet, "DOC-1");
    row[static_cast<std::size_t>(col("Q"))] = std::string("");
    load({row});
    EXPECT_FALSE(pipeline.generate_rows("xlsx"));
    ASSERT_GE(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind + prompts.shown[0].title, "errorError");
    EXPECT_EQ(prompts.shown[0].message,
              "Debe completar todos los campos de los anexos.\nError en la fila 1, columna 17 (Tipo de Operacion).");
}

TEST_F(ExportPipeline, DuplicateDocumentsByTheRuleOfTheAnnex)
{
    load({complete_purchase(*sheet, "abc-1"), complete_purchase(*sheet, "X"), complete_purchase(*sheet, "ABC 1")});
    auto groups = pipeline.find_duplicate_rows(sheet->non_empty_rows());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].positions, (std::vector<int>{1, 3}));
    prompts.answer = false;
    EXPECT_FALSE(pipeline.generate_rows("csv"));
    EXPECT_EQ(prompts.kinds(), (std::vector<std::string>{"ask:Documentos Duplicados Detectados", "error:Error"}));
    EXPECT_EQ(prompts.shown[0].message,
              "Se encontraron 1 documento(s) duplicado(s):\n\n- Filas 1, 3: Doc# abc-1\n\n"
              "¿Desea continuar de todas formas sin eliminar los duplicados?");

    auto invalidated = make_sheet("_invalidated_documents", "_sales_contributor");
    AnnexExportPipeline inv(*invalidated, catalogue_texts(), prompts);
    const std::string form = option_text(*invalidated, "B", "2");
    const std::string code = DteStoreFixture::code_for(7);
    auto row = [&](const std::string& cls, const char* from, const char* to, const char* h, const char* i,
                   const std::string& j) {
        return row_with(*invalidated, {{"A", std::string("R-1")},
                                       {"B", cls},
                                       {"C", std::string(from)},
                                       {"D", std::string(to)},
                                       {"H", std::string(h)},
                                       {"I", std::string(i)},
                                       {"J", j}});
    };
    groups = inv.find_duplicate_rows({row(form, "1", "50", "10", "20", ""), row("4", "0", "0.00", "", "", code),
                                      row(form, "1", "50", "10", "20", ""), row("4", "", "0", "", "", code),
                                      row("1", "5", "9", "", "", ""), row("1", "5", "8", "", "", "")});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].positions, (std::vector<int>{1, 3}));
    EXPECT_EQ(groups[0].doc_number, "10 ~ 20");
    EXPECT_EQ(groups[1].positions, (std::vector<int>{2, 4}));
    EXPECT_EQ(groups[1].doc_number, code);
}

TEST_F(ExportPipeline, AdvanceRowsAppendedByExpansionArePartial)
{
    auto advance = make_sheet("advance_to_account_2_percent", "_purchases");
    advance->apply_sheet_data({});
    advance->append_rows(SheetModel::AUTO_EXPAND_ROWS);
    AnnexExportPipeline p(*advance, catalogue_texts(), prompts);
    const auto partial = p.find_partial_rows(advance->row_data());
    ASSERT_EQ(partial.size(), 15u);
    EXPECT_EQ(partial.back().reason, "Columnas numéricas vacías");
}

TEST_F(ExportPipeline, DomiciledThirdPartiesNeedTheirSettlementDocument)
{
    auto third = make_sheet("sales_for_domiciled_third_parties", "_sales_contributor");
    AnnexExportPipeline p(*third, catalogue_texts(), prompts);
    AnnexRows rows = {row_with(*third, {{"J", std::string("S1")},
                                        {"K", std::string("15-RES-1")},
                                        {"L", std::string("00-12")},
                                        {"M", std::string("01/03/2025")}}),
                      row_with(*third, {{"J", std::string("S1")}, {"L", std::string("7")}, {"M", std::string("x")}})};
    EXPECT_FALSE(p.clean_fields_sales_for_domiciled_third_parties(rows));
    EXPECT_EQ(tagged(rows[0])[10], S("15RES1"));
    EXPECT_EQ(tagged(rows[0])[11], S("0012"));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].message, "Por favor, complete todos los campos de los anexos.\nError en la fila 2.");
}

TEST_F(ExportPipeline, PhysicalDocumentsAreCheckedByTheirClass)
{
    auto consumer = make_sheet("_consumer_sales", "_consumer_sales");
    AnnexExportPipeline p(*consumer, catalogue_texts(), prompts);
    auto row = [&](const char* cls, const char* type, const char* machine) {
        return row_with(*consumer, {{"B", std::string(cls)},
                                    {"C", std::string(type)},
                                    {"F", std::string("1")},
                                    {"G", std::string("9")},
                                    {"H", std::string("1")},
                                    {"I", std::string("9")},
                                    {"J", std::string(machine)}});
    };
    AnnexRows rows;
    for (int i = 0; i < 11; ++i)
        rows.push_back(row("2", "02", "5"));
    rows.insert(rows.begin(), row("4", "01", "5"));  // DTE rows are not physical
    EXPECT_FALSE(p.validate_all_physical_documents_for_generation(rows));
    ASSERT_EQ(prompts.kinds(), (std::vector<std::string>{"warning:Validación de Documentos"}));
    const std::string& message = prompts.shown[0].message;
    EXPECT_EQ(message.rfind("Fila 2:\n  • 'N° de Máquina Registradora' debe estar vacío para Tipo 02\n\nFila 3:", 0), 0u)
        << message;
    EXPECT_NE(message.find("Fila 11:"), std::string::npos);
    EXPECT_EQ(message.find("Fila 12:"), std::string::npos);
    const std::string tail = "\n\n... y 1 filas más con errores.";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);

    prompts.shown.clear();
    EXPECT_TRUE(p.validate_all_physical_documents_for_generation({row("1", "10", "5")}));
    EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
