/*
 * Checks the purchase history, which records the period each purchase is filed under so that it is
 * not filed again in another one. Filing, moving and deleting go through month models, and the
 * tests then read the history files directly to see what was written. Models made one after
 * another share a cache per business within the process, so earlier calls affect what later ones
 * find. A new process is imitated by resetting that cache. Records may lie in monthly files or in
 * one file for a year, and both are searched.
 */
#include <gtest/gtest.h>

#include "merovan/models/dte/json_reader_dte_model.h"
#include "tests/support/dte_store_fixture.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

// Gives no value when the table or the record is missing. The record is copied inside the callback
// because the pointer leads into data that the callback was merely lent.
std::optional<Json> history_record(const fs::path& file, int n)
{
    std::optional<Json> out;
    EXPECT_TRUE(EnhancedDocumentStore::read_file(file, [&](const StoreData& data) {
        const StoreTableData* t = data.find_table("_default");
        if (const Json* doc = t ? t->get(DteStoreFixture::id_for(n)) : nullptr)
            out = *doc;
    }));
    return out;
}

class HistoryTest : public ::testing::Test {
protected:
    DteStoreFixture fx;
    // Each call makes a new model, so a result seen by the next one must have come through the
    // files or the shared cache.
    std::unique_ptr<JsonReaderDteModel> store(const char* year, const char* month)
    {
        return std::make_unique<JsonReaderDteModel>(fx.context(), year, month, fx.business_id());
    }
    // For 2025 and 03 this gives history/2025/dte_history_2025_03.json under the folder of the
    // DTEs.
    fs::path history(const char* year, const char* month)
    {
        return fx.dtes_folder() / "history" / year / (std::string("dte_history_") + year + "_" + month + ".json");
    }
    Json purchase(int n, const std::string& date = "2025-03-14")
    {
        return DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), n, date);
    }
};

}  // namespace

TEST_F(HistoryTest, SamePeriodUpdatesOtherPeriodIsRefusedMoveIsAllowed)
{
    const std::string code = DteStoreFixture::code_for(1);
    Json dte = purchase(1);
    ASSERT_TRUE(store("2025", "03")->set_document(dte, code).is_ok());
    const Json first = *history_record(history("2025", "03"), 1);
    EXPECT_EQ(first["current_period"], "2025-03");
    EXPECT_EQ(first["original_period"], "2025-03");
    EXPECT_EQ(first["category"], "PURCHASES");
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_EQ(first["moved_from"], Json::array());

    // Filing again in the same period is an update: it is accepted without the move flag and adds
    // nothing to moved_from.
    EXPECT_EQ(store("2025", "03")->set_document(dte, code).message(), "The document was updated");
    const Json again = *history_record(history("2025", "03"), 1);
    EXPECT_EQ(again["created_at"], again["updated_at"]);
    EXPECT_EQ(again["moved_from"], Json::array());

    auto april = store("2025", "04");
    auto refused = april->set_document(dte, code);
    EXPECT_EQ(refused.code(), "ERROR_DUPLICATE_PERIOD");
    // The message of a refusal is the bare period that holds the DTE, so a caller can use it
    // without parsing.
    EXPECT_EQ(refused.message(), "2025-03");
    EXPECT_EQ(april->count_documents(), 0u);

    // The last argument allows the move. The April record takes over the creation time and notes
    // 2025-03 in moved_from, and the March record goes.
    auto moved = april->set_document(dte, code, std::nullopt, "USER", true);
    EXPECT_TRUE(moved.is_ok()) << moved.message();
    EXPECT_FALSE(history_record(history("2025", "03"), 1));
    const Json now = *history_record(history("2025", "04"), 1);
    EXPECT_EQ(now["created_at"], again["created_at"]);
    ASSERT_EQ(now["moved_from"].size(), 1u);
    EXPECT_EQ(now["moved_from"][0]["period"], "2025-03");
    EXPECT_EQ(now["date_source"], "USER");
}

// The history is read by windows: the month before and the three after.
TEST_F(HistoryTest, WindowsDecideWhatANewProcessSees)
{
    // Five months, across the turn of the year where needed: 2025-01 reaches from 2024-12 to
    // 2025-04, and 2025-11 ends at 2026-02. A period that cannot be read gives no months.
    EXPECT_EQ(JsonReaderDteModel::_get_months_from_period("2025-01"),
              (std::vector<std::pair<int, int>>{{2024, 12}, {2025, 1}, {2025, 2}, {2025, 3}, {2025, 4}}));
    EXPECT_EQ(JsonReaderDteModel::_get_months_from_period("2025-11").back(), (std::pair<int, int>{2026, 2}));
    EXPECT_TRUE(JsonReaderDteModel::_get_months_from_period("../..").empty());

    const std::string code = DteStoreFixture::code_for(1);
    Json dte = purchase(1, "2025-01-10");
    ASSERT_TRUE(store("2025", "06")->set_document(dte, code, std::nullopt, "EMAIL").is_ok());
    // A new process: January's windows do not reach June.
    JsonReaderDteModel::reset_history_cache(fx.business_id(), *fx.context().clock);
    // The emptied cache is filled with 2024-12 to 2025-04. The record under 2025-06 lies outside,
    // so this filing is accepted without the move flag.
    EXPECT_TRUE(store("2025", "01")->set_document(dte, code).is_ok());

    // Nothing is reset from here on, which is the one difference from the case above.
    Json other = purchase(2, "2025-01-11");
    ASSERT_TRUE(store("2025", "06")->set_document(other, DteStoreFixture::code_for(2)).is_ok());
    // Same process: June was loaded, so the record is found.
    auto refused = store("2025", "01")->set_document(other, DteStoreFixture::code_for(2));
    EXPECT_EQ(refused.code(), "ERROR_DUPLICATE_PERIOD");
    EXPECT_EQ(refused.message(), "2025-06");
}

TEST_F(HistoryTest, YearlyFileRecordsAreFoundAndRemoved)
{
    // A record of the yearly kind is written by hand, with the decimal form of the code as its id
    // and a table name as its category.
    const std::string code = DteStoreFixture::code_for(1);
    const auto legacy = fx.dtes_folder() / "history" / "dte_history_2025.json";
    fs::create_directories(legacy.parent_path());
    const std::string id = DocumentManager::guuid_as_int(code)->to_string();
    EXPECT_TRUE(EnhancedDocumentStore(legacy).table().upsert(id, {{"codigo_generacion", code},
                                                      {"current_period", "2025-02"},
                                                      {"original_period", "2025-02"},
                                                      {"category", "_purchases"},
                                                      {"date_source", "DTE"},
                                                      {"created_at", "2025-02-02T10:00:00"},
                                                      {"moved_from", Json::array()}}));
    Json dte = purchase(1, "2025-02-14");
    // The window of March starts with February, so the yearly record for 2025-02 is within reach.
    auto refused = store("2025", "03")->set_document(dte, code);
    EXPECT_EQ(refused.code(), "ERROR_DUPLICATE_PERIOD");
    EXPECT_EQ(refused.message(), "2025-02");

    // Moving it takes it out of the yearly file and keeps its creation time.
    ASSERT_TRUE(store("2025", "03")->set_document(dte, code, std::nullopt, "USER", true).is_ok());
    EXPECT_EQ(EnhancedDocumentStore(legacy).table().count(), 0u);
    EXPECT_EQ((*history_record(history("2025", "03"), 1))["created_at"], "2025-02-02T10:00:00");

    // Deleting a DTE cleans the yearly file of its period too.
    EXPECT_TRUE(EnhancedDocumentStore(legacy).table().upsert(
        id, {{"codigo_generacion", code}, {"current_period", "2025-03"}, {"category", "PURCHASES"}}));
    // The record now exists in the monthly file and in the yearly one, and the deletion has to
    // clear both, or the leftover would block a later import.
    EXPECT_TRUE(store("2025", "03")->delete_document(dte).is_ok());
    EXPECT_EQ(EnhancedDocumentStore(legacy).table().count(), 0u);
    EXPECT_FALSE(history_record(history("2025", "03"), 1));
    // Gone from the cache as well: importing it for April is allowed.
    EXPECT_TRUE(store("2025", "04")->set_document(dte, code).is_ok());
}

TEST_F(HistoryTest, SalesLeaveNoRecordAndPartialDeletionsRemoveWhatIsThere)
{
    // A DTE of type 07 is a sale by the business; the history is for purchases, so not even the
    // file is created.
    Json sale = DteStoreFixture::variant(DteStoreFixture::delivered("07_retencion.json"), 7);
    ASSERT_TRUE(store("2025", "03")->set_document(sale, DteStoreFixture::code_for(7)).is_ok());
    EXPECT_FALSE(fs::exists(history("2025", "03")));

    auto march = store("2025", "03");
    for (int n : {1, 2, 3}) {
        Json dte = purchase(n);
        ASSERT_TRUE(march->set_document(dte, DteStoreFixture::code_for(n)).is_ok());
    }
    // DTE 4 was never filed. The ids that are there are still removed, which leaves DTE 2, and the
    // call reports true because something was deleted.
    const std::vector<BigInt> ids = {*DocumentManager::guuid_as_int(DteStoreFixture::code_for(1)),
                                     *DocumentManager::guuid_as_int(DteStoreFixture::code_for(4)),
                                     *DocumentManager::guuid_as_int(DteStoreFixture::code_for(3))};
    EXPECT_TRUE(*march->_delete_from_history(std::nullopt, ids));
    EXPECT_EQ(EnhancedDocumentStore(history("2025", "03")).table().count(), 1u);
    // Nothing found and nothing asked for both report false, and neither is an error.
    EXPECT_FALSE(
        *march->_delete_from_history(std::nullopt, {*DocumentManager::guuid_as_int(DteStoreFixture::code_for(4))}));
    EXPECT_FALSE(*march->_delete_from_history(std::nullopt, {}));
    // The cache has to follow the file: 1 is gone and 2 is still known. Its entry is read under
    // its own mutex, as other holders of the shared entry may use it.
    const auto cached = PurchaseHistoryCache::instance().entry(fx.business_id());
    std::lock_guard guard(cached->mutex);
    EXPECT_EQ(cached->data.count(DteStoreFixture::code_for(1)), 0u);
    EXPECT_EQ(cached->data.count(DteStoreFixture::code_for(2)), 1u);
}

// The new record is written before the old one is removed: a move whose
// history write fails leaves the record where it was.
TEST_F(HistoryTest, AFailedHistoryWriteLosesNoRecord)
{
    const std::string code = DteStoreFixture::code_for(1);
    Json dte = purchase(1);
    ASSERT_TRUE(store("2025", "03")->set_document(dte, code).is_ok());
    fs::create_directories(history("2025", "04"));  // a folder where the file should be
    auto r = store("2025", "04")->set_document(dte, code, std::nullopt, "USER", true);
    // The failed history write makes the whole move fail, with a code of its own, so a caller can
    // tell it from a refused duplicate.
    EXPECT_FALSE(r.is_ok());
    EXPECT_EQ(r.code(), "ERROR_HISTORY_UPDATE");
    EXPECT_EQ(r.message().rfind("ERROR_UPDATING_HISTORY: ", 0), 0u);
    EXPECT_TRUE(history_record(history("2025", "03"), 1));
}

// A duplicate in a batch does not stop the others. DTE 2 is refused because March has it, DTE 4 is
// filed, and the call as a whole still returns an outcome.
TEST_F(HistoryTest, BatchRegistersOneWritePerMonthAndRefusesDuplicates)
{
    auto march = store("2025", "03");
    std::vector<DteBatchItem> items;
    for (int n = 1; n <= 3; ++n)
        items.push_back({purchase(n), DteStoreFixture::code_for(n), std::nullopt, std::nullopt});
    ASSERT_TRUE(march->set_documents_batch(items).is_ok());
    EXPECT_EQ(EnhancedDocumentStore(history("2025", "03")).table().count(), 3u);

    auto april = store("2025", "04");
    std::vector<DteBatchItem> again{{purchase(2), DteStoreFixture::code_for(2), std::nullopt, std::nullopt},
                                    {purchase(4), DteStoreFixture::code_for(4), std::nullopt, std::nullopt}};
    auto outcome = april->set_documents_batch(again);
    ASSERT_EQ(outcome->errors.size(), 1u);
    // Unlike the single call, which gives the period as its message, the batch puts a sentence
    // there and the period in existing_period.
    EXPECT_EQ(outcome->errors[0]["status"], "ERROR_DUPLICATE_PERIOD");
    EXPECT_EQ(outcome->errors[0]["message"], "DTE already exists in period 2025-03");
    EXPECT_EQ(outcome->errors[0]["existing_period"], "2025-03");
    EXPECT_EQ(outcome->inserted.size(), 1u);
    // The refused DTE left no record behind in April.
    EXPECT_EQ(EnhancedDocumentStore(history("2025", "04")).table().count(), 1u);
}
