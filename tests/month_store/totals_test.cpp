#include <gtest/gtest.h>

#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "tests/support/dte_store_fixture.h"

using namespace merovan;
using merovan::test::DteStoreFixture;

namespace {

Json dte_with(const std::string& type, Json resumen, int n = 1)
{
    Json dte = {{"identificacion",
                 {{"tipoDte", type}, {"codigoGeneracion", DteStoreFixture::code_for(n)}, {"fecEmi", "2025-03-14"}}}};
    if (!resumen.is_null())
        dte["resumen"] = std::move(resumen);
    return dte;
}

class TotalsTest : public ::testing::Test {
protected:
    DteStoreFixture fx;
    JsonReaderDteTotalsModel march{fx.context(), "2025", "03", fx.business_id(), std::string("03")};
    JsonReaderDteTotalsModel april{fx.context(), "2025", "04", fx.business_id(), std::string("03")};
    const Json first = dte_with("03", {{"totalGravada", 100},
                                       {"montoTotalOperacion", 113.0},
                                       {"tributos", Json::array({{{"codigo", "20"}}})},
                                       {"pagos", Json::array()},
                                       {"cantidadDoc", 1},
                                       {"condicionOperacion", 1},
                                       {"totalLetras", "CIENTO TRECE"},
                                       {"ivaPerci1", 0.01}});
};

}  // namespace

TEST_F(TotalsTest, FirstDteCreatesMonthAndYearRecordsOfItsCountedMembers)
{
    ASSERT_TRUE(march.set_document_total(first, DteStoreFixture::code_for(1), "inserted").is_ok());
    const Json expected = {{"totalGravada", 100.0}, {"montoTotalOperacion", 113.0}, {"ivaPerci1", 0.01}};
    EXPECT_EQ(*march.get_document_totals(), expected);
    EXPECT_EQ(*march.get_document_totals_year(), expected);
    EXPECT_EQ(JsonUtils::dump(*march.get_document_totals(), JsonUtils::Form::Compact),
              R"({"totalGravada":100.0,"montoTotalOperacion":113.0,"ivaPerci1":0.01})");
    // Re-importing changes nothing.
    ASSERT_TRUE(march.set_document_total(first, DteStoreFixture::code_for(1), "updated").is_ok());
    EXPECT_EQ(*march.get_document_totals(), expected);
}

TEST_F(TotalsTest, LaterDtesAddOnlyToTheRecordsMembersAndMissingOnesCountZero)
{
    ASSERT_TRUE(march.set_document_total(first, DteStoreFixture::code_for(1), "inserted").is_ok());
    // No ivaPerci1 (counts 0), an extra member (not added), a text where a number belongs (counts 0).
    const Json second = dte_with("03", {{"totalGravada", 50.254}, {"montoTotalOperacion", "56.79"}, {"extra", 7}}, 2);
    ASSERT_TRUE(march.set_document_total(second, DteStoreFixture::code_for(2), "inserted").is_ok());
    const Json month = *march.get_document_totals();
    EXPECT_EQ(month, (Json{{"totalGravada", 150.25}, {"montoTotalOperacion", 113.0}, {"ivaPerci1", 0.01}}));
    // April of the same year adds to the year record.
    ASSERT_TRUE(april.set_document_total(first, DteStoreFixture::code_for(3), "inserted").is_ok());
    EXPECT_EQ(*april.get_document_totals_year(),
              (Json{{"totalGravada", 250.25}, {"montoTotalOperacion", 226.0}, {"ivaPerci1", 0.02}}));
    EXPECT_EQ(march.get_documents_totals_year().size(), 1u);
}

TEST_F(TotalsTest, SubtractingBackToZeroRemovesTheRecords)
{
    const Json second = dte_with("03", {{"totalGravada", 20}, {"montoTotalOperacion", 22.6}, {"ivaPerci1", 0}}, 2);
    ASSERT_TRUE(march.set_document_total(first, DteStoreFixture::code_for(1), "inserted").is_ok());
    ASSERT_TRUE(march.set_document_total(second, DteStoreFixture::code_for(2), "inserted").is_ok());
    ASSERT_TRUE(march.substract_document_total(first).is_ok());
    EXPECT_EQ(*march.get_document_totals(),
              (Json{{"totalGravada", 20.0}, {"montoTotalOperacion", 22.6}, {"ivaPerci1", 0.0}}));
    ASSERT_TRUE(march.substract_document_total(second).is_ok());
    EXPECT_FALSE(march.get_document_totals());
    EXPECT_FALSE(march.get_document_totals_year());
    // A type without a month record leaves the year as it is.
    ASSERT_TRUE(april.set_document_total(first, DteStoreFixture::code_for(3), "inserted").is_ok());
    ASSERT_TRUE(march.substract_document_total(first).is_ok());
    EXPECT_TRUE(april.get_document_totals_year());
}

TEST_F(TotalsTest, SummaryOfType09AndDtesWithoutSummary)
{
    Json liquidation = dte_with("09", nullptr);
    liquidation["cuerpoDocumento"] = {{"montoSujetoPercepcion", 200}, {"ivaPercibido", 2}, {"descripcion", "x"}};
    EXPECT_EQ(JsonReaderDteTotalsModel::get_resumen(liquidation), &liquidation["cuerpoDocumento"]);
    Json empty_summary = dte_with("03", Json::object());
    EXPECT_EQ(JsonReaderDteTotalsModel::get_resumen(empty_summary), nullptr);

    JsonReaderDteTotalsModel model(fx.context(), "2025", "03", fx.business_id(), std::string("09"));
    ASSERT_TRUE(model.set_document_total(liquidation, "x", "inserted").is_ok());
    EXPECT_EQ(*model.get_document_totals(), (Json{{"montoSujetoPercepcion", 200.0}, {"ivaPercibido", 2.0}}));
    ASSERT_TRUE(march.set_document_total(empty_summary, "y", "inserted").is_ok());
    EXPECT_FALSE(march.get_document_totals());
}

// A batch counts every DTE even when one of them is odd: the counting goes on.
TEST_F(TotalsTest, BatchChangesCountEachDteUnderItsType)
{
    JsonReaderDteTotalsModel all(fx.context(), "2025", "03", fx.business_id());
    const Json credit = dte_with("05", {{"totalGravada", 10}}, 5);
    const Json odd = dte_with("03", {{"montoTotalOperacion", Json::object()}}, 6);
    const Json unknown = dte_with("02", {{"totalGravada", 1}}, 7);
    ASSERT_TRUE(all.apply_changes({{"03", &first, "a", false},
                                   {"03", &odd, "b", false},
                                   {"02", &unknown, "c", false},
                                   {"05", &credit, "d", false},
                                   {"03", &first, "e", false}})
                    .is_ok());
    EXPECT_EQ(*march.get_document_totals(),
              (Json{{"totalGravada", 200.0}, {"montoTotalOperacion", 226.0}, {"ivaPerci1", 0.02}}));
    JsonReaderDteTotalsModel credits(fx.context(), "2025", "03", fx.business_id(), std::string("05"));
    EXPECT_EQ(*credits.get_document_totals_year(), (Json{{"totalGravada", 10.0}}));
    EXPECT_EQ(all.count_year_records(), 2u);
}
