/*
 * Checks the local file that counts, per provider and annex, which combinations of classification
 * codes were exported. Rows go in through update_annexes_metadata, stored() reads the resulting
 * JSON straight from disk, and TaxesAnnexMetadataModel reads the most frequent combination back.
 * Other tests cover the month from which predictions apply, two threads exporting into one file,
 * and the cell conversions on which ids and codes rest.
 */
#include <gtest/gtest.h>

#include <thread>

#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// A purchases row with the provider in column 4 and the codes in 16..19.
AnnexRow purchase_row(const std::string& provider, std::vector<std::string> codes)
{
    // All cells start as empty texts, so a shorter code list leaves the remaining code columns
    // empty.
    AnnexRow row(23, AnnexCell(std::string()));
    row[4] = provider;
    for (std::size_t i = 0; i < codes.size(); ++i)
        row[16 + i] = codes[i];
    return row;
}

// Sales rows hold the client in column 7 and only two codes, in 17 and 18, where purchases have
// four starting at 16.
AnnexRow sales_row(const std::string& client, const std::string& operation, const std::string& income)
{
    AnnexRow row(20, AnnexCell(std::string()));
    row[7] = client;
    row[17] = operation;
    row[18] = income;
    return row;
}

class AnnexesMetadata : public ::testing::Test {
protected:
    DteStoreFixture fx;

    // Takes the annex before the category, while the constructor wants the category first. The
    // order matters for pairs that differ, such as excluded_subjects under _other_purchases.
    TaxesAnnexesModel model(const std::string& annex, const std::string& category, const std::string& year = "2025",
                            const std::string& month = "03")
    {
        return TaxesAnnexesModel(fx.context(), year, month, fx.business_id(), category, annex);
    }
    // The file as written: plain JSON.
    Json stored(const std::string& id, const std::string& annex) const
    {
        const auto text = read_file(fx.dtes_folder() / "ANNEXES" / "METADATA" / "annexes_meta.json");
        const auto doc = JsonUtils::parse(text);
        EXPECT_TRUE(doc) << text;
        // Entries are nested by provider id, then by annex. Text that does not parse fails the
        // test and yields an empty Json instead of dereferencing an empty optional.
        return doc ? (*doc)["_default"][id][annex] : Json();
    }
    TaxesAnnexMetadataModel metadata()
    {
        // An empty service configuration is enough, because reading the local counts needs no
        // endpoint.
        return TaxesAnnexMetadataModel(fx.context(), fx.business_id(), TaxesApiConfig{});
    }
};

TEST_F(AnnexesMetadata, ExportsCountCombinationsPerProviderAndKeepTheMostFrequent)
{
    auto purchases = model("_purchases", "_purchases");
    // The key joins operation, classification, sector and cost type. "1 Gravada" and "1" both
    // reduce to 1, so the first two rows count together as 1-2-5-3 and the third becomes 1-1-5-3.
    ASSERT_TRUE(purchases.update_annexes_metadata({
        purchase_row("12345-6", {"1 Gravada", "2 Gasto", "5", "3"}),
        purchase_row("12345-6", {"1", "2", "5", "3"}),
        purchase_row("12345-6", {"1", "1", "5", "3"}),
    }));
    // The hyphen is dropped from the id, so "12345-6" is stored under "123456" and the next
    // export, written without it, adds to the same entry.
    Json entry = stored("123456", "_purchases");
    EXPECT_EQ(
        JsonUtils::dump(entry, JsonUtils::Form::Compact),
        R"({"combinations":{"1-2-5-3":2,"1-1-5-3":1},)"
        R"("most_frequent":{"doc_operation_type":1,"doc_classification":2,"doc_sector":5,"doc_cost_type":3,"count":2}})");

    // Counts add up across exports: 1-1-5-3 goes from 1 to 3 and overtakes 1-2-5-3, which stays at
    // 2. The combinations keep their recorded order, only most_frequent changes.
    ASSERT_TRUE(purchases.update_annexes_metadata(
        {purchase_row("123456", {"1", "1", "5", "3"}), purchase_row("123456", {"1", "1", "5", "3"})}));
    entry = stored("123456", "_purchases");
    EXPECT_EQ(JsonUtils::dump(entry["combinations"], JsonUtils::Form::Compact), R"({"1-2-5-3":2,"1-1-5-3":3})");
    EXPECT_EQ(entry["most_frequent"]["doc_classification"], 1);
    EXPECT_EQ(entry["most_frequent"]["count"], 3);

    // A tie keeps the combination recorded first.
    ASSERT_TRUE(purchases.update_annexes_metadata(
        {purchase_row("777", {"1", "2", "5", "3"}), purchase_row("777", {"1", "1", "5", "3"})}));
    EXPECT_EQ(stored("777", "_purchases")["most_frequent"]["doc_classification"], 2);

    // Read back for the launch: only providers with an entry, only under their annex.
    const auto local = metadata().get_all_most_frequent_for_providers({123456, 777, 999}, "_purchases");
    EXPECT_EQ(local.size(), 2u);
    EXPECT_EQ(local.at(123456)["doc_cost_type"], 3);
    EXPECT_TRUE(metadata().get_all_most_frequent_for_providers({123456}, "excluded_subjects").empty());
}

TEST_F(AnnexesMetadata, RowsWithoutProviderOrCodesAreNotCounted)
{
    auto purchases = model("_purchases", "_purchases");
    // False means that no row was counted. "N/A" and the empty text give no provider id, and four
    // empty codes give no combination.
    EXPECT_FALSE(purchases.update_annexes_metadata({
        purchase_row("N/A", {"1", "2", "5", "3"}), purchase_row("", {"1", "2", "5", "3"}),
        purchase_row("1234567", {"", "", "", ""}),
        AnnexRow(3, AnnexCell(std::string("1"))),  // too short to hold the provider
    }));
    // Nothing counted: the file is not even created, and reading creates none.
    EXPECT_FALSE(std::filesystem::exists(purchases.annexes_metadata_path()));
    EXPECT_TRUE(metadata().get_all_most_frequent_for_providers({1234567}, "_purchases").empty());
    EXPECT_FALSE(std::filesystem::exists(purchases.annexes_metadata_path()));

    // A row with only a sector counts as 0-0-5-0; a treasury NIT loses its leading zero.
    ASSERT_TRUE(purchases.update_annexes_metadata({purchase_row("0614-010814-006-6", {"", "", "5", ""})}));
    EXPECT_EQ(JsonUtils::dump(stored("6140108140066", "_purchases")["combinations"], JsonUtils::Form::Compact),
              R"({"0-0-5-0":1})");
    // Provider and codes are both usable here, so it is the annex itself that is not counted.
    EXPECT_FALSE(model("vat_perception_1_percent", "_purchases")
                     .update_annexes_metadata({purchase_row("1234567", {"1", "2", "5", "3"})}));
}

TEST_F(AnnexesMetadata, SalesCountUnderTheBusinessWhateverTheClient)
{
    // Two clients, one entry: both rows count under the business id 2345678, and the key has two
    // parts, so 1-3 reaches 2.
    ASSERT_TRUE(model("_sales_contributor", "_sales_contributor")
                    .update_annexes_metadata({sales_row("1234567", "1", "3"), sales_row("7654321", "1", "3")}));
    const Json entry = stored("2345678", "_sales_contributor");
    EXPECT_EQ(
        JsonUtils::dump(entry, JsonUtils::Form::Compact),
        R"({"combinations":{"1-3":2},"most_frequent":{"doc_operation_income_type":1,"doc_income_type":3,"count":2}})");
}

TEST_F(AnnexesMetadata, PredictionsApplyFromTheClassificationLimits)
{
    struct Case {
        const char* annex;
        const char* category;
        const char* year;
        const char* month;
        bool applies;
    };
    // The limits are tested on both sides: purchases change between January and February 2024,
    // consumer sales between December 2024 and January 2025. The perception annex stays false even
    // in 2026.
    for (const Case& c : std::vector<Case>{{"_purchases", "_purchases", "2024", "01", false},
                                           {"_purchases", "_purchases", "2024", "02", true},
                                           {"excluded_subjects", "_other_purchases", "2024", "02", true},
                                           {"_consumer_sales", "_consumer_sales", "2024", "12", false},
                                           {"_consumer_sales", "_consumer_sales", "2025", "01", true},
                                           {"_sales_contributor", "_sales_contributor", "2024", "12", false},
                                           {"vat_perception_1_percent", "_purchases", "2026", "01", false}})
        EXPECT_EQ(model(c.annex, c.category, c.year, c.month).should_apply_predictive_metadata(), c.applies)
            << c.annex << " " << c.year << "-" << c.month;
}

TEST_F(AnnexesMetadata, TwoEditorsExportingAtOnceLoseNoCount)
{
    constexpr int kExports = 40;
    // Each thread builds its own model, so the two meet only in the file. If one read and rewrote
    // it while the other did the same, an update would vanish and a count would end below 40.
    auto exporter = [&](const std::string& codes_operation) {
        auto m = model("_purchases", "_purchases");
        for (int i = 0; i < kExports; ++i)
            EXPECT_TRUE(m.update_annexes_metadata({purchase_row("1234567", {codes_operation, "2", "5", "3"}),
                                                   purchase_row("7654321", {"1", "2", "5", "3"})}));
    };
    std::thread a(exporter, "1");
    std::thread b(exporter, "2");
    // Both threads must have finished before the file is read, or the counts could still be
    // changing.
    a.join();
    b.join();
    const Json first = stored("1234567", "_purchases")["combinations"];
    EXPECT_EQ(first["1-2-5-3"], kExports);
    EXPECT_EQ(first["2-2-5-3"], kExports);
    // Both threads send the same combination for this provider, so its count must reach 80, the
    // sum of their exports.
    EXPECT_EQ(stored("7654321", "_purchases")["most_frequent"]["count"], 2 * kExports);
}

TEST_F(AnnexesMetadata, CellConversions)
{
    // Codes are read from the number at the start of the text, after any blanks. Text that begins
    // with a letter gives 0, the same as an unset code.
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(AnnexCell(std::string("1 Gravada"))), 1);
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(AnnexCell(std::string(" 12 Ya retenidos"))), 12);
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(AnnexCell(std::string("0"))), 0);
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(AnnexCell(std::string("Gravada"))), 0);
    // Decimals are cut, not rounded: 4.75 gives 4.
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(AnnexCell(*Decimal::from_string("4.75"))), 4);
    EXPECT_EQ(TaxesAnnexesModel::_to_int_value(Json(nullptr)), 0);
    // Blanks and hyphens are removed before the rest is read as a number, so "2345-67 8" becomes
    // 2345678. Anything else that is not a digit makes the result 0, which stands for no provider.
    EXPECT_EQ(TaxesAnnexesModel::_to_provider_id(AnnexCell(std::string("2345-67 8"))), 2345678u);
    EXPECT_EQ(TaxesAnnexesModel::_to_provider_id(AnnexCell(std::string("N/A"))), 0u);
    EXPECT_EQ(TaxesAnnexesModel::_to_provider_id(AnnexCell(std::int64_t{42})), 42u);
    // Only blanks and hyphens go (the service's answers keep every digit instead).
    EXPECT_EQ(TaxesAnnexesModel::_to_provider_id(AnnexCell(std::string("NIT 0614.0202.4"))), 0u);
    EXPECT_EQ(TaxesAnnexesModel::_to_provider_id(Json("0614.0202.4")), 0u);
}

}  // namespace
