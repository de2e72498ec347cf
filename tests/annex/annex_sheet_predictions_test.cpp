/*
 * Checks how empty classification cells in annex rows are filled from predictions, and how
 * exported rows shrink to one posting entry per provider. Rows are built with purchase(), local
 * counts are written through TaxesAnnexesModel, and the metadata model reads those counts back or
 * asks the loopback service. The service's request counter shows which source was used, since a
 * job that should rely on local or prepared data must leave it at zero.
 */
#include <gtest/gtest.h>

#include "merovan/models/annex/annex_sheet_predictions.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "tests/annex/annex_test_support.h"
#include "tests/annex/sheet_test_support.h"
#include "tests/support/loopback_http_server.h"

using namespace merovan;
using namespace merovan::test;

namespace {

const std::string kBusinessName = "Panadería La Espiga, S.A. de C.V.";

class SheetPredictions : public ::testing::Test {
protected:
    DteStoreFixture fx;
    LoopbackHttpServer service;
    std::unique_ptr<SheetModel> sheet = make_sheet("_purchases", "_purchases");
    AnnexSheetPredictions purchases{"_purchases", 2345678, kBusinessName};

    // Built anew on each call and pointed at the loopback server, so any look-up the predictor
    // makes shows up in service.request_count().
    TaxesAnnexMetadataModel metadata() const
    {
        return TaxesAnnexMetadataModel(fx.context(), fx.business_id(),
                                       classification_service_config(service.base_url()));
    }
    // The codes are placed first and E and F are written afterwards, so a value passed for either
    // of those two columns would be overwritten.
    AnnexRow purchase(const std::string& provider, std::initializer_list<std::pair<const char*, AnnexCell>> codes = {})
    {
        AnnexRow row = row_with(*sheet, codes);
        row[static_cast<std::size_t>(col("E"))] = provider;
        row[static_cast<std::size_t>(col("F"))] = "Proveedor " + provider;
        return row;
    }
    // ASSERT_TRUE needs a function returning void and leaves only this helper when it fails, so
    // the calling test would still run on.
    void count_locally(const std::string& provider, std::vector<std::string> codes)
    {
        TaxesAnnexesModel m(fx.context(), "2025", "03", fx.business_id(), "_purchases", "_purchases");
        AnnexRow row = purchase(provider);
        // Index 16 is column Q, so four codes land in Q, R, S and T: operation type,
        // classification, sector and cost type.
        for (std::size_t i = 0; i < codes.size(); ++i)
            row[16 + i] = codes[i];
        ASSERT_TRUE(m.update_annexes_metadata({row}));
    }
};

TEST_F(SheetPredictions, OnlyEmptyCellsAreFilledAndOnlyWithKnownCodes)
{
    AnnexRow row = purchase("1000002", {{"R", std::string("1 Costo")}, {"S", std::string("0")}});
    // Codes may arrive as numbers or as texts: the text "3" still finds its label, while 11 has no
    // entry in the cost type catalogue and must leave the cell empty.
    const Json prediction = {{"doc_operation_type", 1}, {"doc_classification", 2}, {"doc_sector", "3"},
                             {"doc_cost_type", 11}};
    purchases.apply_predicted_values(row, prediction, purchases.catalogue_maps());
    EXPECT_EQ(tagged(row)[16], S("1 Gravada"));
    EXPECT_EQ(tagged(row)[17], S("1 Costo"));        // already chosen
    EXPECT_EQ(tagged(row)[18], S("3 Agropecuaria"));  // "0" counts as empty
    EXPECT_EQ(tagged(row)[19], S(""));                // 11 is no cost type
}

TEST_F(SheetPredictions, LocalCountsFillTheRowsOfTheirProvider)
{
    count_locally("1000002", {"1", "1", "2", "5"});
    // "100-0002" loses its hyphen and becomes 1000002, so the second row shares the counts of the
    // first. The third has a provider without counts, the fourth no provider.
    const AnnexRows rows = {purchase("1000002"), purchase("100-0002", {{"Q", std::string("2")}}),
                            purchase("1000003"), purchase("")};
    // One provider with counts among the rows is enough for true.
    EXPECT_TRUE(purchases.has_predictive_data_available(rows, metadata()));
    EXPECT_FALSE(purchases.has_predictive_data_available({purchase("1000003")}, metadata()));
    // Each id appears once although two rows carry 1000002, and the empty provider adds none.
    EXPECT_EQ(purchases.collect_provider_ids(rows), (std::vector<ProviderId>{1000002, 1000003}));

    const AnnexRows filled = purchases.fill_rows(rows, {}, metadata()).value();
    EXPECT_EQ(tagged(filled[0])[16], S("1 Gravada"));
    EXPECT_EQ(tagged(filled[0])[19], S("5 Costo Artículos Producidos/Comprados Interno"));
    EXPECT_EQ(tagged(filled[1])[16], S("2"));  // a code already there stays
    EXPECT_EQ(tagged(filled[1])[17], S("1 Costo"));
    EXPECT_EQ(tagged(filled[2]), tagged(rows[2]));
    // Provider 1000003 stayed without a prediction, yet the default job did not turn to the
    // service for it.
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(SheetPredictions, ServicePredictionsAreAskedUnlessTheLaunchPreparedThem)
{
    service.on("GET", "/desktop/isr/classification/KEY/2345678/1000003/PURCHASE",
               ScriptedResponse::json(R"({"operation_type_code": "2", "expense_classification_code": "1"})"));
    AnnexSheetPredictions::Job job;
    job.local = false;
    job.service_key = "KEY";
    // A prepared job is taken as complete: it holds no predictions here, so the row comes back
    // unchanged and nothing is requested.
    job.prepared = true;
    const AnnexRows rows = {purchase("1000003")};
    EXPECT_EQ(tagged(purchases.fill_rows(rows, job, metadata()).value()[0]), tagged(rows[0]));
    EXPECT_EQ(service.request_count(), 0u);

    // With the same rows and key, this flag alone now lets the look-up happen.
    job.prepared = false;
    const AnnexRows filled = purchases.fill_rows(rows, job, metadata()).value();
    EXPECT_EQ(tagged(filled[0])[16], S("2 No gravada o exenta"));
    EXPECT_EQ(tagged(filled[0])[17], S("1 Costo"));
    EXPECT_GE(service.request_count(), 1u);
}

TEST_F(SheetPredictions, SalesRowsShareTheBusinessAsProvider)
{
    // The second argument is the business's own id, which stands in as the provider of every sales
    // row.
    AnnexSheetPredictions sales("_sales_contributor", 2345678, kBusinessName);
    auto sheet = make_sheet("_sales_contributor", "_sales_contributor");
    // Two different clients in H, to show that the client plays no part in choosing the provider.
    const AnnexRows rows = {row_with(*sheet, {{"H", std::string("111")}}), row_with(*sheet, {{"H", std::string("222")}})};
    EXPECT_EQ(sales.collect_provider_ids(rows), (std::vector<ProviderId>{2345678}));
    AnnexSheetPredictions::Job job;
    // Same shape as the most frequent combination kept in the local store, its count included.
    job.local_predictions[2345678] = {{"doc_operation_income_type", 1}, {"doc_income_type", 3}, {"count", 4}};
    const AnnexRows filled = sales.fill_rows(rows, job, metadata()).value();
    for (const AnnexRow& row : filled) {
        EXPECT_EQ(tagged(row)[17], S("1 Gravada"));
        EXPECT_EQ(tagged(row)[18], S("3 Actividades Comerciales"));
    }
    const auto identity = sales.resolve_provider_identity(rows[1]);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->first, 2345678u);
    EXPECT_EQ(identity->second, kBusinessName);
}

TEST_F(SheetPredictions, ThePostTakesTheFirstRowOfEachProvider)
{
    // Only two of the five rows yield an entry. The second repeats a provider, so its 3 and 1 are
    // ignored, the third has only a "0" code, and the fourth has no provider.
    const AnnexRows exported = {
        purchase("1000002", {{"Q", std::string("1")}, {"R", std::string("2")}, {"S", std::string("0")}}),
        purchase("1000002", {{"Q", std::string("3")}, {"R", std::string("1")}}),
        purchase("1000004", {{"Q", std::string("0")}}),
        purchase("", {{"Q", std::string("1")}}),
        purchase("1000005", {{"T", std::string("7")}}),
    };
    const auto entries = purchases.build_post_entries(exported);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].provider_id, 1000002u);
    EXPECT_EQ(entries[0].provider_name, "Proveedor 1000002");
    // The "0" in S is left out rather than sent as a sector of zero.
    EXPECT_EQ(entries[0].metadata_values,
              (ClassificationCodes{{"doc_operation_type", 1}, {"doc_classification", 2}}));
    EXPECT_EQ(entries[1].provider_id, 1000005u);
    EXPECT_EQ(entries[1].metadata_values, (ClassificationCodes{{"doc_cost_type", 7}}));
}

}  // namespace
