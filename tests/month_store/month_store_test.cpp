/*
 * Exercises the store of one month's DTEs through JsonReaderDteModel: single and batch inserts,
 * status answers, reads, deletion, and the refusal of bad ids and periods. A test inserts a
 * document first, then sends status answers or a second import for the same code, because the
 * rules under test depend on what the month file already holds. Results are checked from two
 * sides: the store's own getters return readable documents, while EnhancedDocumentStore opens the
 * file itself and shows tables, ids and envelopes that the getters do not reveal. The calls also
 * write `_merovan` into the caller's document, so the tests compare that object with the stored
 * one.
 */
#include <gtest/gtest.h>

#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/support/dte_store_fixture.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

// Document ids of each table of a store file.
std::map<std::string, std::vector<std::string>> table_ids(const fs::path& file)
{
    // A table gets a key here once its first entry is pushed, so an empty table is absent from the
    // result. A size check on the map therefore counts tables that hold at least one id, and an id
    // stored twice in one table would show up twice in its list.
    std::map<std::string, std::vector<std::string>> out;
    EXPECT_TRUE(EnhancedDocumentStore::read_file(file, [&](const StoreData& data) {
        for (const auto& [name, table] : data.tables())
            for (const auto& e : table.entries())
                out[name].push_back(e.id);
    }));
    return out;
}

// googletest builds a new object for each test, so a test starts with its own fixture and
// untouched samples. `fx` has to stay declared before `store`, which takes its context and
// business id while the members are initialised in order. The two documents are not const because
// storing them writes into them.
class MonthStoreTest : public ::testing::Test {
protected:
    DteStoreFixture fx;
    JsonReaderDteModel store{fx.context(), "2025", "03", fx.business_id()};
    // The number given to variant pairs the document with code_for and id_for of the same number:
    // 1 for the purchase, 2 for the sale. A mismatch would make the id checks look for the wrong
    // entry.
    Json purchase = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 1);
    Json sale = DteStoreFixture::variant(DteStoreFixture::delivered("07_retencion.json"), 2);

    // Stores the DTE with the tax authority's final answer, which protects it.
    bool store_protected(Json& dte, int n)
    {
        // The insert has to come first, since the status is recorded on a stored DTE. If it fails,
        // && stops there and no status is sent.
        return store.set_document(dte, DteStoreFixture::code_for(n)).is_ok() &&
               store
                   .update_document_status(std::nullopt, dte, DteStoreFixture::code_for(n),
                                           {{"status", "success"}, {"details", "EMITIDO"}})
                   .is_ok();
    }
};

}  // namespace

TEST_F(MonthStoreTest, InsertThenUpdateKeepsOneCopyPerTable)
{
    const std::string code = DteStoreFixture::code_for(1);
    auto first = store.set_document(purchase, code);
    EXPECT_TRUE(first.is_ok());
    EXPECT_EQ(first.message(), "The document was inserted");
    EXPECT_EQ(first.code(), "SUCCESS");
    // The period comes from the store the document was filed in, and "DTE" is the date source when
    // the caller names none. Both are written into the caller's object.
    EXPECT_EQ(purchase["_merovan"]["current_period"], "2025-03");
    EXPECT_EQ(purchase["_merovan"]["date_source"], "DTE");
    // Same code, now with the category given by its outside name. "PURCHASES" leads to the table
    // "_purchases", the one chosen without a hint, so this counts as an update and adds no entry.
    auto second = store.set_document(purchase, code, std::string("PURCHASES"));
    EXPECT_EQ(second.message(), "The document was updated");

    // A document is filed twice under the same id: once in "_default" and once in the table of its
    // category. After two writes each list must still hold one id, and no third table may hold
    // anything.
    const auto ids = table_ids(store.month_file_path());
    EXPECT_EQ(ids.at("_default"), std::vector<std::string>{DteStoreFixture::id_for(1)});
    EXPECT_EQ(ids.at("_purchases"), std::vector<std::string>{DteStoreFixture::id_for(1)});
    EXPECT_EQ(ids.size(), 2u);
    const auto stored = store.get_document(code);
    ASSERT_TRUE(stored);
    // Equality includes `_merovan`, so the caller's copy must have received the same internal data
    // that was stored.
    EXPECT_EQ(*stored, purchase);
    // Both tables hold the same envelope, and nothing in the clear.
    const std::string text = test::read_file(store.month_file_path());
    // This proves something only as long as the sample document contains the word; a changed
    // sample needs a new search term.
    EXPECT_EQ(text.find("Espiga"), std::string::npos);
}

TEST_F(MonthStoreTest, RefusalsOfTheSingleInsert)
{
    // This document is refused for its content although its code is valid; the next call is the
    // reverse, a good document with a code that is not a UUID. The final count shows that neither
    // left an entry behind.
    Json foreign = DteStoreFixture::variant(DteStoreFixture::delivered("01_factura.json"), 3);
    auto r = store.set_document(foreign, DteStoreFixture::code_for(3));
    EXPECT_EQ(r.code(), "ERROR_CATEGORIZE_DOCUMENT");
    EXPECT_EQ(r.message(), "DTE does not belong to this contributor");
    r = store.set_document(purchase, "not-a-uuid");
    EXPECT_EQ(r.code(), "ERROR_DB_CONNECTION");
    EXPECT_EQ(r.message(), "Database connection error or invalid UUID");
    EXPECT_EQ(store.count_documents(), 0u);
}

TEST_F(MonthStoreTest, ProtectedDteIsNeverReplacedByAnImportButTakesStatusAnswers)
{
    const std::string code = DteStoreFixture::code_for(1);
    ASSERT_TRUE(store.set_document(purchase, code).is_ok());
    // A rejection protects a DTE just as a success does. The stored details matter too, because
    // the refusal message below quotes them.
    Json answer = {{"status", "rejected"}, {"details", "RECHAZADO"}, {"extended_details", ""}};
    ASSERT_TRUE(store.update_document_status(std::nullopt, purchase, code, answer).is_ok());
    const Json stored_before = *store.get_document(code);

    // A fresh copy is used because `purchase` already carries the status in its `_merovan`. This
    // one does not, so the refusal and the text "RECHAZADO" can come only from the stored
    // document.
    Json again = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 1);
    auto r = store.set_document(again, code);
    EXPECT_FALSE(r.is_ok());
    EXPECT_EQ(r.code(), "DTE_PROTECTED");
    EXPECT_EQ(r.message(), "The DTE is protected with MH status: 'rejected' - RECHAZADO. It can only be deleted.");
    std::vector<DteBatchItem> batch{{again, code, std::nullopt, std::nullopt}};
    auto b = store.set_documents_batch(batch);
    // In a batch, a protected DTE lands in `skipped` and is not reported as an error. The stored
    // document must equal the snapshot taken before both attempts.
    ASSERT_EQ(b->skipped.size(), 1u);
    EXPECT_EQ(b->skipped[0]["status"], "DTE_PROTECTED");
    EXPECT_EQ(*store.get_document(code), stored_before);

    // An answer to a status query goes through update_document_status, which the protection does
    // not block: "rejected" gives way to "invalidated". Here the table is named outright, where
    // the earlier call left it open with nullopt.
    Json later = {{"status", "invalidated"}, {"details", "ANULADO"}, {"invalidacion", {{"fecha", "2025-04-01"}}}};
    ASSERT_TRUE(store.update_document_status(std::string("_purchases"), purchase, code, later).is_ok());
    const Json stored = *store.get_document(code);
    EXPECT_EQ(stored["_merovan"]["mh_status"]["status"], "invalidated");
    EXPECT_TRUE(JsonReaderDteModel::is_document_invalidated(stored));
    EXPECT_EQ(store.get_documents(std::string("_purchases"), std::nullopt, true).size(), 1u);
}

TEST_F(MonthStoreTest, AdjustedAnswersAndReceptionStamps)
{
    const std::string code = DteStoreFixture::code_for(1);
    ASSERT_TRUE(store.set_document(purchase, code).is_ok());
    // A "success" with entries in `ajustes` is stored as "adjusted" with the details "Ajustado",
    // not as it arrived. The second entry lacks code and date on purpose, to reach the fallback
    // texts.
    Json answer = {
        {"status", "success"},
        {"details", "EMITIDO"},
        {"ajustes",
         Json::array({{{"tipDteRef", "05"}, {"codigoGeneracionRef", "AAA"}, {"fecHorEmi", "2025-03-02 10:00:00"}},
                      {{"tipDteRef", "07"}}})},
        {"selloRecepcion", "2025ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}};
    ASSERT_TRUE(store.update_document_status(std::nullopt, purchase, code, answer).is_ok());
    const Json stored = *store.get_document(code);
    const Json& status = stored["_merovan"]["mh_status"];
    EXPECT_EQ(status["status"], "adjusted");
    EXPECT_EQ(status["details"], "Ajustado");
    // Entries are numbered from 1 in their given order. Type "05" gets its own name, while "07"
    // has none here and falls back to "Ajuste"; a missing code or date prints as N/A.
    EXPECT_EQ(status["adjustments_description"],
              "DTE transmitido y registrado satisfactoriamente en la DGII.\n"
              "Los datos fueron ajustados posteriormente con:\n\n"
              "1. Nota de Crédito:\n   - Código: AAA\n   - Fecha: 2025-03-02 10:00:00\n\n"
              "2. Ajuste:\n   - Código: N/A\n   - Fecha: N/A");
    // The reception stamp is moved: it leaves the status record and ends up at the top level of
    // the document.
    EXPECT_FALSE(status.contains("selloRecepcion"));
    EXPECT_EQ(stored["selloRecepcion"], "2025ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    EXPECT_EQ(JsonReaderDteModel::_generate_adjustment_description(Json::array()), "");
    // A bare object is accepted in place of an array and is treated as a list of one, hence the
    // number 1. An empty array gives an empty text.
    EXPECT_NE(
        JsonReaderDteModel::_generate_adjustment_description(Json{{"tipDteRef", "06"}}).find("1. Nota de Débito:"),
        std::string::npos);
}

// A record the program made itself (a failed query, the give-up of a batch)
// never replaces a final status; it does replace a status that is not final.
TEST_F(MonthStoreTest, LocalStatusRecordsNeverReplaceAFinalStatus)
{
    const std::string code = DteStoreFixture::code_for(1);
    const std::string other = DteStoreFixture::code_for(2);
    ASSERT_TRUE(store.set_document(purchase, code).is_ok());
    ASSERT_TRUE(store.set_document(sale, other).is_ok());
    // This sets up the two sides of the rule: "success" is final for the purchase, while "error"
    // on the sale is not and may be overwritten.
    ASSERT_TRUE(
        store.update_document_status(std::nullopt, purchase, code, {{"status", "success"}, {"details", "EMITIDO"}}).is_ok());
    ASSERT_TRUE(store.update_document_status(std::nullopt, sale, other, {{"status", "error"}, {"details", "x"}}).is_ok());

    const Json failed = {{"status", "failed"}, {"details", "sin conexión"}, {"_local", true}};
    // The call reports success even though the record is dropped, so the result does not tell a
    // caller whether the status changed. Both the stored document and the caller's copy keep
    // "success".
    EXPECT_TRUE(store.update_document_status(std::nullopt, purchase, code, failed).is_ok());
    EXPECT_EQ(store.get_document(code)->at("_merovan")["mh_status"]["status"], "success");
    EXPECT_EQ(purchase["_merovan"]["mh_status"]["status"], "success");

    const Json gave_up = {{"status", "error"}, {"details", "max"}, {"_local", true}};
    // The items mix three cases: a final status, a status that may be replaced, and a code that
    // was never stored. The sale names "_sales_contributor" while the call names "_purchases", so
    // an item's own category has to count. The unknown code must not make the batch fail.
    std::vector<Json> items = {
        {{"mh_status", gave_up},
         {"codigo_generacion", code},
         {"category", "_purchases"},
         {"current_period", "2025-03"}},
        {{"mh_status", gave_up},
         {"codigo_generacion", other},
         {"category", "_sales_contributor"},
         {"current_period", "2025-03"}},
        {{"mh_status", gave_up}, {"codigo_generacion", DteStoreFixture::code_for(9)}, {"category", "_purchases"}}};
    EXPECT_TRUE(store.update_documents_mh_statuses_batch("_purchases", items).is_ok());
    EXPECT_EQ(store.get_document(code)->at("_merovan")["mh_status"]["status"], "success");
    EXPECT_EQ(store.get_document(other)->at("_merovan")["mh_status"]["details"], "max");
    // An answer of the tax authority still replaces it.
    const Json answer = {{"status", "invalidated"}, {"details", "ANULADO"}, {"invalidacion", Json::object()}};
    // Without the `_local` mark the record counts as an answer from outside and gets past the
    // final status. The item gives no current_period, and the update still reaches the document.
    items = {{{"mh_status", answer}, {"codigo_generacion", code}, {"category", "_purchases"}}};
    EXPECT_TRUE(store.update_documents_mh_statuses_batch("_purchases", items).is_ok());
    EXPECT_EQ(store.get_document(code)->at("_merovan")["mh_status"]["status"], "invalidated");
}

// One batch with every kind of outcome: the DTE tables of the month file are
// written in one read-modify-write (the write hook sees them all at once).
TEST_F(MonthStoreTest, BatchWritesAllTablesOfTheFileTogether)
{
    Json protected_dte = DteStoreFixture::variant(DteStoreFixture::delivered("05_nota_credito.json"), 5);
    // The protected DTE must be in the file before the batch runs, otherwise its item would simply
    // be inserted.
    ASSERT_TRUE(store_protected(protected_dte, 5));

    // Positions matter for the checks below: 0 has a bad code, 1 belongs to no category, 2 is
    // protected, 3 and 4 can be stored. Position 3 also sets its own date source.
    std::vector<DteBatchItem> items;
    items.push_back({purchase, "bad code", std::nullopt, std::nullopt});
    items.push_back({DteStoreFixture::variant(DteStoreFixture::delivered("01_factura.json"), 3),
                     DteStoreFixture::code_for(3), std::nullopt, std::nullopt});
    items.push_back({protected_dte, DteStoreFixture::code_for(5), std::nullopt, std::nullopt});
    items.push_back({purchase, DteStoreFixture::code_for(1), std::nullopt, std::string("EMAIL")});
    items.push_back({sale, DteStoreFixture::code_for(2), std::nullopt, std::nullopt});

    int hook_calls = 0;
    std::vector<std::string> seen_tables;
    const DteMonthWriteHook hook = [&](StoreData& data, const std::vector<DteWrittenItem>& written) {
        ++hook_calls;
        // Looking for ids 1 and 2 leaves out a table that holds nothing but the DTE stored
        // earlier, so the list shows just the tables this batch filled.
        for (const auto& [name, table] : data.tables())
            if (table.contains(DteStoreFixture::id_for(1)) || table.contains(DteStoreFixture::id_for(2)))
                seen_tables.push_back(name);
        // A failing ASSERT leaves the lambda alone, not the test, so the checks after the batch
        // call still run.
        ASSERT_EQ(written.size(), 2u);
        // `index` is the position in the caller's batch. The purchase is the first item written
        // but the fourth passed in, so its index is 3; the refused items ahead of it do not shift
        // the number.
        EXPECT_EQ(written[0].index, 3u);
        EXPECT_TRUE(written[0].newly_stored);
    };
    auto outcome = store.set_documents_batch(items, "DTE", hook);
    EXPECT_TRUE(outcome.is_ok());
    // The message leaves the skipped DTE out: five items went in, two were stored, two failed and
    // one was skipped.
    EXPECT_EQ(outcome->message, "Processed 2 documents, 2 errors");
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(seen_tables, (std::vector<std::string>{"_default", "_purchases", "_sales_contributor"}));
    ASSERT_EQ(outcome->errors.size(), 2u);
    EXPECT_EQ(outcome->errors[0]["status"], "ERROR");
    EXPECT_EQ(outcome->errors[0]["message"], "Invalid UUID");
    EXPECT_EQ(outcome->errors[1]["status"], "ERROR_CATEGORIZE_DOCUMENT");
    EXPECT_EQ(outcome->skipped.size(), 1u);
    ASSERT_EQ(outcome->inserted.size(), 2u);
    EXPECT_EQ(outcome->inserted[0],
              (Json{{"codigo_generacion", DteStoreFixture::code_for(1)}, {"category", "PURCHASES"}}));
    EXPECT_EQ(outcome->inserted[1]["category"], "SALES_CONTRIBUTOR");

    // Each item keeps its own date source; the batch's is the default.
    EXPECT_EQ(store.get_document(DteStoreFixture::code_for(1))->at("_merovan")["date_source"], "EMAIL");
    EXPECT_EQ(store.get_document(DteStoreFixture::code_for(2))->at("_merovan")["date_source"], "DTE");
    // The batch writes the internal data into the documents inside `items`. Those are copies, so
    // the fixture's `purchase` is not the object to look at here.
    EXPECT_EQ(items[3].document["_merovan"]["current_period"], "2025-03");

    std::vector<DteBatchItem> empty;
    EXPECT_EQ(store.set_documents_batch(empty).message(), "No documents or database error");
}

// DTEs sealed ahead of their batch: a copy sealed for the batch's month and
// the item's date source is stored as it was sealed; any other is sealed
// again, and a DTE the batch does not store gets its `_merovan` back.
TEST_F(MonthStoreTest, ABatchStoresTheCopiesSealedForItAndSealsTheOthersAgain)
{
    Json protected_dte = DteStoreFixture::variant(DteStoreFixture::delivered("05_nota_credito.json"), 5);
    ASSERT_TRUE(store_protected(protected_dte, 5));
    const SecurityModel security(fx.context().keys());
    Json later_purchase = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 6);
    Json again = DteStoreFixture::variant(DteStoreFixture::delivered("05_nota_credito.json"), 5);
    // Taken before sealing, because sealing changes the `_merovan` of the document it is given.
    // The last check needs the untouched state.
    const Json again_before = again;
    // `sealed_for` and `sealed_source` say what the copy was sealed with, `date_source` what the
    // batch item asks for. An empty `date_source` takes the batch's default, "DTE", so the copy
    // fits when `sealed_source` is "DTE" too.
    struct Case {
        Json document;
        int code;
        std::string sealed_for;
        std::string sealed_source;
        std::optional<std::string> date_source;
    };
    std::vector<Case> cases{
        {purchase, 1, "2025-03", "DTE", std::nullopt},          // sealed for this batch
        {sale, 2, "2025-04", "DTE", std::nullopt},              // for another month
        {later_purchase, 6, "2025-03", "DTE", "EMAIL"},         // with another date source
        {again, 5, "2025-03", "DTE", std::nullopt},             // protected: not stored
    };
    std::vector<DteBatchItem> items;
    std::vector<Json> sealed_envelopes;
    for (Case& c : cases) {
        // The document is moved out of the case, so from here on only the plain fields of `cases`,
        // such as `code`, may be used. Sealing works on the item's document, the one the batch
        // will see.
        DteBatchItem item{std::move(c.document), DteStoreFixture::code_for(c.code), std::nullopt, c.date_source};
        item.sealed = DteMonthStore::seal(security, item.document, c.sealed_for, c.sealed_source);
        ASSERT_TRUE(item.sealed->envelope) << item.sealed->error;
        // A separate copy is kept because the batch clears `sealed` on the items it stores, as
        // checked further down.
        sealed_envelopes.push_back(*item.sealed->envelope);
        items.push_back(std::move(item));
    }
    auto outcome = store.set_documents_batch(items);
    ASSERT_TRUE(outcome.is_ok());
    EXPECT_EQ(outcome->inserted.size(), 3u);
    EXPECT_EQ(outcome->skipped.size(), 1u);

    std::map<std::string, Json> stored_envelopes;
    // The envelopes are read from the file directly. get_document would open them, and a reused
    // envelope could not be told from a new one with the same content.
    ASSERT_TRUE(EnhancedDocumentStore::read_file(store.month_file_path(), [&](const StoreData& data) {
        for (int code : {1, 2, 6})
            stored_envelopes[DteStoreFixture::id_for(code)] =
                *data.find_table("_default")->get(DteStoreFixture::id_for(code));
    }));
    EXPECT_EQ(stored_envelopes[DteStoreFixture::id_for(1)], sealed_envelopes[0]);
    // The sale was sealed for 2025-04 but is filed in 2025-03. Keeping that envelope would store a
    // document that names the wrong month, so a different one must be in the file.
    EXPECT_NE(stored_envelopes[DteStoreFixture::id_for(2)], sealed_envelopes[1]);
    EXPECT_NE(stored_envelopes[DteStoreFixture::id_for(6)], sealed_envelopes[2]);
    // These follow the order of the first three cases. The month is the store's throughout, and
    // just the third item brings its own date source.
    const Json expected_internal[] = {{"2025-03", "DTE"}, {"2025-03", "DTE"}, {"2025-03", "EMAIL"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json stored = *store.get_document(DteStoreFixture::code_for(cases[i].code));
        EXPECT_EQ(stored, items[i].document) << i;
        EXPECT_EQ(stored["_merovan"]["current_period"], expected_internal[i][0]) << i;
        EXPECT_EQ(stored["_merovan"]["date_source"], expected_internal[i][1]) << i;
        EXPECT_FALSE(items[i].sealed) << i;
    }
    EXPECT_EQ(items[3].document, again_before);
}

TEST_F(MonthStoreTest, ReadingFiltersByCodesInvalidationAndIssuer)
{
    ASSERT_TRUE(store.set_document(purchase, DteStoreFixture::code_for(1)).is_ok());
    ASSERT_TRUE(store.set_document(sale, DteStoreFixture::code_for(2)).is_ok());
    // Codes that match nothing, even ones that are no UUIDs, give an empty list and no error.
    // Mixed with a good code they are passed over, so the next call returns one document.
    EXPECT_TRUE(store.get_documents(std::nullopt, std::vector<std::string>{"x", "y"}).empty());
    EXPECT_EQ(store.get_documents(std::nullopt, std::vector<std::string>{DteStoreFixture::code_for(2), "x"}).size(),
              1u);
    // Without a category each document comes back once, although it sits in two tables of the
    // file.
    EXPECT_EQ(store.get_documents().size(), 2u);
    EXPECT_EQ(store.get_documents(std::string("_purchases")).size(), 1u);
    // Reading expects the table name with its underscore. The outside name "PURCHASES", which
    // set_document accepts, finds nothing here.
    EXPECT_TRUE(store.get_documents(std::string("PURCHASES")).empty());
    // Issuer filter: the sale is issued by the business.
    const auto issued = store.get_documents(std::nullopt, std::nullopt, false, {"2345678"});
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0]["identificacion"]["tipoDte"], "07");
    EXPECT_FALSE(store.get_document("nothing"));
}

TEST_F(MonthStoreTest, DeleteRemovesTheIdFromEveryTableThatHoldsIt)
{
    const std::string code = DteStoreFixture::code_for(1);
    ASSERT_TRUE(store.set_document(purchase, code).is_ok());
    // An older write left the DTE in a second category table as well.
    EXPECT_TRUE(EnhancedDocumentStore(store.month_file_path()).modify([&](StoreData& data) {
        data.table("_other_purchases")
            .set(DteStoreFixture::id_for(1), *data.table("_default").get(DteStoreFixture::id_for(1)));
        return Status::success();
    }));
    // The category passed is deliberately one that does not hold the DTE. The delete must succeed
    // all the same and clear "_default", "_purchases" and the extra table, so it cannot rely on
    // this argument.
    auto r = store.delete_document(purchase, std::string("SALES_CONTRIBUTOR"));
    EXPECT_TRUE(r.is_ok());
    EXPECT_EQ(r.message(), "The document was deleted");
    // table_ids lists just the tables with entries, so after a full delete the loop has nothing to
    // visit. A leftover id would bring its table into the map and fail here under that table's
    // name.
    for (const auto& [table, ids] : table_ids(store.month_file_path()))
        EXPECT_TRUE(ids.empty()) << table;
    EXPECT_FALSE(store.delete_document(purchase).is_ok());
}

// Outside text never becomes a folder or file name.
TEST(MonthStoreSafety, InvalidPeriodsAndCodesWriteNothing)
{
    DteStoreFixture fx;
    // Two pairs carry path parts, one has a month past 12 and one a two-digit year. Such a store
    // can be constructed but stays closed: writing fails and reading gives an empty list.
    for (auto [year, month] :
         {std::pair{"../..", "03"}, std::pair{"2025", "../x"}, std::pair{"2025", "13"}, std::pair{"25", "03"}}) {
        JsonReaderDteModel store(fx.context(), year, month, fx.business_id());
        EXPECT_FALSE(store.is_open());
        Json dte = DteStoreFixture::delivered("03_credito_fiscal.json");
        EXPECT_FALSE(store.set_document(dte, DteStoreFixture::code_for(1)).is_ok());
        EXPECT_TRUE(store.get_documents().empty());
    }
    EXPECT_FALSE(fs::exists(fx.dtes_folder().parent_path().parent_path().parent_path() / "03"));
    // This listing has to run before the "in" folder is filled below, since that folder lies under
    // the same data path and x.pdf would be counted as well.
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(fx.data_path()))
        if (e.is_regular_file())
            written.push_back(e.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"tenantdb.json"});

    JsonReaderDteModel store(fx.context(), "2025", "03", fx.business_id());
    const auto source = fx.data_path() / "in";
    fs::create_directories(source);
    test::write_file(source / "x.pdf", "%PDF-1.4");
    // Each of the three calls has one bad argument, in turn the code, the category and the file
    // name. The source file exists, and "../in/x.pdf" even resolves to it, so a refusal cannot be
    // blamed on a missing file.
    EXPECT_FALSE(store.save_encrypted_pdf(source, "PURCHASES", "../../../evil", std::string("x.pdf")));
    EXPECT_FALSE(store.save_encrypted_pdf(source, "../PURCHASES", DteStoreFixture::code_for(1), std::string("x.pdf")));
    EXPECT_FALSE(
        store.save_encrypted_pdf(source, "PURCHASES", DteStoreFixture::code_for(1), std::string("../in/x.pdf")));
    // The refusals must come before any folder is made: not even the month's directory may appear.
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025" / "03"));
}

TEST(MonthStoreIds, GenerationCodesAsUuidIntegers)
{
    // The code is read as one hexadecimal number of 128 bits: a final A gives 10, and 32 times f
    // gives 2^128 - 1. That exceeds any 64-bit type, so the comparison goes through decimal text.
    EXPECT_EQ(DocumentManager::guuid_as_int("00000000-0000-0000-0000-00000000000A")->to_string(), "10");
    EXPECT_EQ(DocumentManager::guuid_as_int("ffffffffffffffffffffffffffffffff")->to_string(),
              "340282366920938463463374607431768211455");
    EXPECT_EQ(DocumentManager::guuid_as_int("68f949fb-7fdb-332d-8fec-58e5df7e174a"),
              DocumentManager::guuid_as_int("68F949FB7FDB332D8FEC58E5DF7E174A"));
    // In order: empty, one digit short, a slash where a dash belongs, a path in front, and a
    // letter outside the hexadecimal range. The slash case still has all 32 digits, so counting
    // digits alone would let it pass.
    for (const char* bad : {"", "68F949FB-7FDB-332D-8FEC-58E5DF7E174", "68F949FB-7FDB-332D-8FEC/58E5DF7E174A",
                            "../../68F949FB-7FDB-332D-8FEC-58E5DF7E", "G8F949FB-7FDB-332D-8FEC-58E5DF7E174A"})
        EXPECT_FALSE(DocumentManager::guuid_as_int(bad)) << bad;
}
