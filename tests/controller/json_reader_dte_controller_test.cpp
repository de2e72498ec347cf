/*
 * Runs JsonReaderDteController against files in the fixture's data folder: batch inserts, loads,
 * moves, deletions of one DTE or a whole period, and status updates. A test builds numbered
 * documents, hands them to the controller and then checks the outcome through load and by reading
 * the month file, the year totals, the purchase history and the PDF path. What ties the tests
 * together is that these places must agree after success and after a rollback. Failures are
 * provoked with real obstacles on disk, such as damaged bytes or a folder where a file belongs,
 * and caches are cleared where an answer must come from the files.
 */
#include <gtest/gtest.h>

#include <map>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_journal.h"
#include "tests/support/result_checks.h"
#include "tests/support/dte_store_fixture.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

// A PDF header and end marker with nothing between; the tests look only at where the file ends up,
// not at its content.
const std::string kPdf = "%PDF-1.4\n%%EOF\n";

// Gives the controller its texts from the built-in Spanish catalogue, which is why some expected
// messages below are Spanish. An unknown key yields an empty string instead of throwing.
TextLookup spanish()
{
    return [](std::string_view key) {
        const Json& texts = TranslationsModel::builtin_catalogue()["es"];
        auto it = texts.find(std::string(key));
        return it == texts.end() ? std::string() : it->get<std::string>();
    };
}

// The number n is a document's identity: variant, code_for and id_for with the same n speak of the
// same DTE. Results are keyed by the code, store records by the id.
class ControllerTest : public ::testing::Test {
protected:
    // Must stay declared before the controller: members are built in this order, and the
    // controller is constructed from fx.
    DteStoreFixture fx;
    JsonReaderDteController controller{fx.context(), fx.business_id(), spanish()};

    // Without a date, the delivered documents used here fall in 2025-03; a date moves the variant
    // to another period.
    static Json dte(const char* fixture, int n, const std::string& date = {})
    {
        return DteStoreFixture::variant(DteStoreFixture::delivered(fixture), n, date);
    }
    // Code and type are copied out of the document before it is moved into the item; moving first
    // would leave nothing to read.
    static DteControllerBatchItem item(Json document)
    {
        DteControllerBatchItem i;
        i.codigo_generacion = document["identificacion"]["codigoGeneracion"];
        i.tipo_dte = document["identificacion"]["tipoDte"];
        i.document = std::move(document);
        return i;
    }
    // For "2025" and "03" this is 2025/dte-2025-03.json under the DTE folder.
    fs::path month_file(const char* year, const char* month) const
    {
        return fx.dtes_folder() / year / (std::string("dte-") + year + "-" + month + ".json");
    }
    // The history lies in its own folder beside the years and uses underscores, so removing a year
    // folder does not remove its history; the deletions have to clean it themselves.
    fs::path history(const char* year, const char* month) const
    {
        return fx.dtes_folder() / "history" / year / (std::string("dte_history_") + year + "_" + month + ".json");
    }
    // Totals records read straight from the files (opening a model would create them).
    static std::optional<Json> record_of(const fs::path& file, const char* table, const char* type)
    {
        // Filled inside the callback with a decrypted copy, so the result stays valid after the
        // read has ended. EXPECT is used because ASSERT cannot return from a function with a
        // value.
        std::optional<Json> out;
        EXPECT_TRUE(EnhancedDocumentStore::read_file(file, [&](const StoreData& data) {
            const StoreTableData* t = data.find_table(table);
            // Totals are keyed by the type as a number without leading zeros: "03" becomes 3 and
            // then "3". A missing table and a missing record both leave the result empty.
            if (const Json* doc = t ? t->get(std::to_string(std::stoi(type))) : nullptr)
                out = test::ok_value(SecurityModel().decrypt_document(*doc));
        }));
        return out;
    }
    // Month totals sit in the "_totals" table of the month file itself.
    std::optional<Json> month_totals(const char* year, const char* month, const char* type) const
    {
        return record_of(month_file(year, month), "_totals", type);
    }
    // Year totals have their own file and sit in its "_default" table.
    std::optional<Json> year_totals(const char* year, const char* type) const
    {
        return record_of(fx.dtes_folder() / year / (std::string("dte-") + year + "-totals.json"), "_default", type);
    }
    // Asks the history file by record id; the history cache that JsonReaderDteModel keeps is
    // checked in other ways, by importing again.
    bool in_history(const char* year, const char* month, int n) const
    {
        return EnhancedDocumentStore(history(year, month)).table().contains(DteStoreFixture::id_for(n));
    }
    // Writes a source file outside the DTE folder and has the month model file it under the code
    // of n. A failed ASSERT here leaves only this helper, not the calling test.
    void store_pdf(const char* year, const char* month, const Json& document, int n)
    {
        const auto in = fx.data_path().parent_path() / "in";
        fs::create_directories(in);
        test::write_file(in / "f.pdf", kPdf);
        ASSERT_TRUE(JsonReaderDteModel(fx.context(), year, month, fx.business_id())
                        .set_pdf(in / "f.pdf", document, DteStoreFixture::code_for(n)));
    }
    // The category folder is fixed, so this path serves purchases only.
    fs::path pdf(const char* year, const char* month, int n) const
    {
        return fx.dtes_folder() / year / month / "PURCHASES" / (DteStoreFixture::code_for(n) + ".pdf");
    }
};

}  // namespace

TEST_F(ControllerTest, BatchGroupsByPeriodAndTypeAndKeepsTheTotals)
{
    // Two months but three groups: March type 03, March type 07 and April type 03. The "3 periods"
    // in the message counts these groups.
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("07_retencion.json", 2)),
                                                 item(dte("03_credito_fiscal.json", 3, "2025-04-02"))};
    auto outcome = controller.insert_batch(items);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "Batch completed: 3 processed, 0 errors across 3 periods");
    const auto& first = outcome.results.at(DteStoreFixture::code_for(1));
    EXPECT_EQ(first.status, "SUCCESS");
    EXPECT_EQ(first.message, "Document inserted successfully");
    EXPECT_EQ(first.category, "PURCHASES");
    EXPECT_EQ(first.period, "2025-03");
    EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(2)).category, "SALES_CONTRIBUTOR");
    EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(3)).period, "2025-04");
    // insert_batch works on the caller's items and writes the period it chose into their
    // documents.
    EXPECT_EQ(items[0].document["_merovan"]["current_period"], "2025-03");

    // The amounts are compared exactly. That holds because doubling a double loses nothing, so the
    // sum of two equal amounts is precisely 2 * total.
    const double total = items[0].document["resumen"]["montoTotalOperacion"].get<double>();
    EXPECT_EQ((*month_totals("2025", "03", "03"))["montoTotalOperacion"], total);
    EXPECT_EQ((*month_totals("2025", "04", "03"))["montoTotalOperacion"], total);
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], 2 * total);
    EXPECT_TRUE(month_totals("2025", "03", "07"));

    // The same batch again updates, and counts nothing twice.
    std::vector<DteControllerBatchItem> again = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("03_credito_fiscal.json", 1))};
    outcome = controller.insert_batch(again);
    EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(1)).message, "Document updated successfully");
    // DTE 1 in March and DTE 3 in April still make two amounts, although DTE 1 was sent twice more
    // in one batch.
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], 2 * total);
    // March holds DTEs 1 and 2 and one totals record for each of their types, 03 and 07.
    EXPECT_EQ(controller.get_dte_and_totals_counts("2025", "03", false), (std::pair<std::size_t, std::size_t>{2, 2}));
}

TEST_F(ControllerTest, DestinationPeriodAndDuplicatesWithinAGroup)
{
    DteControllerBatchItem by_mail = item(dte("03_credito_fiscal.json", 1));
    // A destination period wins over the issue date: this document is dated in March and is filed
    // under May.
    by_mail.destination_period = {"2025", "05"};
    by_mail.date_source = "EMAIL";
    std::vector<DteControllerBatchItem> items = {by_mail};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    EXPECT_EQ(controller.load("2025", "05").dtes.at(0)["_merovan"]["date_source"], "EMAIL");

    // Now DTE 1 comes without a destination, so its issue date points to March while the history
    // already has it in May.
    std::vector<DteControllerBatchItem> next = {item(dte("03_credito_fiscal.json", 1)),
                                                item(dte("03_credito_fiscal.json", 2))};
    auto outcome = controller.insert_batch(next);
    const auto& duplicate = outcome.results.at(DteStoreFixture::code_for(1));
    EXPECT_EQ(duplicate.status, "ERROR_DUPLICATE_PERIOD");
    EXPECT_EQ(duplicate.existing_period, "2025-05");
    EXPECT_EQ(duplicate.message, "DTE already exists in period 2025-05");
    // The duplicate is refused by itself; the other document of the same group still goes in.
    EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(2)).status, "SUCCESS");
    EXPECT_EQ(outcome.message, "Batch completed: 1 processed, 1 errors across 1 periods");
    const double total = next[1].document["resumen"]["montoTotalOperacion"].get<double>();
    // March counts only DTE 2, so the refused duplicate added no amount to it.
    EXPECT_EQ((*month_totals("2025", "03", "03"))["montoTotalOperacion"], total);
}

// Issue dates and periods name folders only when they are valid.
TEST_F(ControllerTest, BatchWithAnInvalidPeriodFailsBeforeWritingAnything)
{
    // The last value begins with a valid "2025-03", so a check of the first seven characters alone
    // would let it through and the rest would lead out of the folder.
    for (const char* bad : {"../../x", "2025-3-01", "", "2025-03/../../../etc-01"}) {
        std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                     item(dte("03_credito_fiscal.json", 2))};
        // Only the second item is bad, yet the first one fails with it: a batch with an invalid
        // period is refused as a whole.
        items[1].document["identificacion"]["fecEmi"] = bad;
        auto outcome = controller.insert_batch(items);
        EXPECT_FALSE(outcome.ok) << bad;
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(outcome.message.rfind("Batch insert operation failed: ", 0), 0u);
        EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(1)).status, "ERROR_BATCH_FAILED");
        EXPECT_FALSE(outcome.results.at(DteStoreFixture::code_for(1)).period);
    }
    DteControllerBatchItem traversal = item(dte("03_credito_fiscal.json", 1));
    // The issue date is valid here, so the refusal must come from checking the destination period
    // as well.
    traversal.destination_period = {"2025", "../.."};
    std::vector<DteControllerBatchItem> items = {traversal};
    EXPECT_FALSE(controller.insert_batch(items).ok);
    // Not even the folder was created in any of the five attempts, so the check runs before the
    // first write.
    EXPECT_FALSE(fs::exists(fx.dtes_folder()));
}

TEST_F(ControllerTest, DeleteTakesTheDteOutOfTablesTotalsHistoryAndPdf)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("03_credito_fiscal.json", 2))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    const double total = items[0].document["resumen"]["montoTotalOperacion"].get<double>();

    // The type is given as "3" here and as "03" further down; both name the same totals record.
    auto r = controller.delete_dte("2025", "03", items[0].document, DteStoreFixture::code_for(1), "3");
    EXPECT_TRUE(r.is_ok()) << r.message();
    // Both documents carry the same amount, so one total is what remains of two.
    EXPECT_EQ((*month_totals("2025", "03", "03"))["montoTotalOperacion"], total);
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], total);
    EXPECT_FALSE(fs::exists(pdf("2025", "03", 1)));
    EXPECT_FALSE(in_history("2025", "03", 1));
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);

    // Deleting it again fails and subtracts nothing.
    EXPECT_FALSE(controller.delete_dte("2025", "03", items[0].document, DteStoreFixture::code_for(1), "03").is_ok());
    // Had the second call subtracted again, the amount of DTE 2 would be gone from the year.
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], total);
}

// A purchase history that cannot be written fails the deletions: the DTE
// still leaves its month with its totals and PDF, and a period deletion puts
// the month file back.
TEST_F(ControllerTest, AnUnwritableHistoryFailsTheDeletionsAndLeavesNoTotalsBehind)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("03_credito_fiscal.json", 2))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    // The amount of the document that stays, which month and year must both show after the failed
    // calls.
    const double left = items[1].document["resumen"]["montoTotalOperacion"].get<double>();
    // Text that does not parse as JSON makes the history unusable while the other files stay in
    // order.
    test::write_file(history("2025", "03"), "{damaged");

    auto r = controller.delete_dte("2025", "03", items[0].document, DteStoreFixture::code_for(1), "03");
    EXPECT_FALSE(r.is_ok());
    // This failure does not mean that nothing changed: the DTE, its amounts and its PDF are gone
    // and only the history is behind. A caller has to reload the month after it.
    EXPECT_EQ(r.code(), "ERROR_HISTORY_UPDATE");
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], left);
    EXPECT_FALSE(fs::exists(pdf("2025", "03", 1)));
    // The damaged history keeps its bytes; it is not replaced with a fresh one.
    EXPECT_EQ(test::read_file(history("2025", "03")), "{damaged");

    auto period = controller.delete_period("2025", "03");
    EXPECT_FALSE(period.is_ok());
    EXPECT_EQ(period.code(), "ERROR_HISTORY_UPDATE");
    // Here the same failure does undo the work, unlike the deletion of a single DTE above.
    EXPECT_TRUE(fs::exists(month_file("2025", "03")));
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);
    EXPECT_EQ((*year_totals("2025", "03"))["montoTotalOperacion"], left);
}

TEST_F(ControllerTest, LoadReadsATableOrSomeCodesWithTheYearTotals)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("07_retencion.json", 2)),
                                                 item(dte("05_nota_credito.json", 3))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    auto all = controller.load("2025", "03");
    EXPECT_EQ(all.dtes.size(), 3u);
    // One totals record per type: 03, 05 and 07.
    EXPECT_EQ(all.totals.size(), 3u);
    // Types 03 and 05 count as purchases; 07 belongs to the sales side.
    EXPECT_EQ(controller.load("2025", "03", std::string("_purchases")).dtes.size(), 2u);
    auto some =
        controller.load("2025", "03", std::string(), false, std::vector<std::string>{DteStoreFixture::code_for(2)});
    ASSERT_EQ(some.dtes.size(), 1u);
    EXPECT_EQ(some.dtes[0]["identificacion"]["tipoDte"], "07");
    // A month that was never written loads as empty, which is different from a file that does not
    // read.
    EXPECT_TRUE(controller.load("2025", "07").dtes.empty());
}

// A month file that does not read is damaged, not empty: the load says so
// with the file (for the person), the month store alone still answers an
// empty month, nothing writes over the file, and the damage is logged once
// with its file however many reads meet it (every category, a read-ahead).
TEST_F(ControllerTest, AMonthFileThatDoesNotReadIsToldWithItsFileAndLoggedOnce)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("07_retencion.json", 2))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    controller.clear_caches();
    const fs::path file = month_file("2025", "03");
    const std::string good = test::read_file(file);
    const std::string id = DteStoreFixture::id_for(1);
    std::string bad_table = good;
    // Finds the id as a quoted key. Inserting at + 1 lands just inside the quote, so a key "12"
    // would become "x12" and the text remains valid JSON.
    const std::size_t at = bad_table.find("\"" + id + "\"");
    ASSERT_NE(at, std::string::npos);
    bad_table.insert(at + 1, "x");  // the first id of "_default" is no whole number
    // Makes sure that the damage hits a table before "_purchases", so the purchases table itself
    // is intact and its load must still report the file.
    ASSERT_LT(at, good.find("\"_purchases\""));
    // Three depths of damage: text cut in half, valid JSON of the wrong shape, and a store file
    // with one bad key.
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"damaged text", good.substr(0, good.size() / 2)},
        {"not a store file", "[1, 2]"},
        {"a table that does not parse", bad_table},
    };
    for (const auto& [name, bytes] : damages) {
        SCOPED_TRACE(name);
        test::write_file(file, bytes);
        // Without this, the content parsed before the damage could still be served.
        EnhancedDocumentStore::clear_cache();
        // Created anew for each kind of damage, so the count below starts at zero each time.
        test::LogCapture logs;
        (void)EnhancedDocumentStore::read_file(file, [](const StoreData&) {});  // a read-ahead
        // The error must come back with the cache allowed and without it; a remembered failure may
        // not turn into an empty month.
        for (bool cached : {true, false}) {
            const DteLoadResult loaded = controller.load("2025", "03", std::nullopt, cached);
            EXPECT_FALSE(loaded.status);
            EXPECT_EQ(loaded.status.code(), STORE_UNREADABLE);
            EXPECT_NE(loaded.status.message().find(file.string()), std::string::npos) << loaded.status.message();
            EXPECT_NE(loaded.status.message().find("No se puede leer el almacén de datos"), std::string::npos);
            EXPECT_TRUE(loaded.dtes.empty());
        }
        for (const char* table : {"_purchases", "_other_purchases", "_sales_contributor", "_consumer_sales"})
            (void)controller.load("2025", "03", std::string(table));
        EXPECT_TRUE(JsonReaderDteModel(fx.context(), "2025", "03", fx.business_id()).get_documents().empty());
        // One entry for eight calls that meet the file: the read-ahead, two whole loads, four
        // category loads and the month model.
        EXPECT_EQ(logs.count(QtCriticalMsg, file.filename().string()), 1u);
        EXPECT_EQ(test::read_file(file), bytes);
    }
    // With the good bytes back the month loads again, so the failure is not held against the path
    // once the cache is cleared.
    test::write_file(file, good);
    EnhancedDocumentStore::clear_cache();
    const DteLoadResult healthy = controller.load("2025", "03");
    EXPECT_TRUE(healthy.status);
    EXPECT_EQ(healthy.dtes.size(), 2u);
}

// A move carries the DTE, its PDF, its history record and its amounts.
TEST_F(ControllerTest, MoveCarriesTheDteWithItsPdfHistoryAndTotals)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    const Json totals_before = *year_totals("2025", "03");
    // The document is taken from the store, so it carries the "_merovan" data that the insert
    // added.
    Json moving = controller.load("2025", "03").dtes.at(0);

    auto r = controller.move_dte("_purchases", moving, "2025", "03", DteStoreFixture::code_for(1), "03", {"2025", "04"},
                                 "USER");
    EXPECT_TRUE(r.is_ok()) << r.message();
    EXPECT_EQ(r.code(), "SUCCESS");
    EXPECT_EQ(r.message(), "Éxito");
    // From here on the checks have to be answered by the files, not by what the move left in
    // memory.
    controller.clear_caches();
    EXPECT_TRUE(controller.load("2025", "03").dtes.empty());
    ASSERT_EQ(controller.load("2025", "04").dtes.size(), 1u);
    EXPECT_FALSE(fs::exists(pdf("2025", "03", 1)));
    EXPECT_TRUE(fs::exists(pdf("2025", "04", 1)));
    EXPECT_FALSE(in_history("2025", "03", 1));
    EXPECT_TRUE(in_history("2025", "04", 1));
    // The only DTE of its type has left, and its totals record is removed instead of staying at
    // zero.
    EXPECT_FALSE(month_totals("2025", "03", "03"));
    EXPECT_EQ(*month_totals("2025", "04", "03"), totals_before);
    // Both months lie in 2025, so what the move takes from the year it also adds back.
    EXPECT_EQ(*year_totals("2025", "03"), totals_before);

    // Deleting it from its new period leaves both periods at zero.
    Json moved = controller.load("2025", "04").dtes.at(0);
    r = controller.move_dte("_purchases", moved, "2025", "04", DteStoreFixture::code_for(1), "03", {"2025", "03"},
                            "DTE");
    ASSERT_TRUE(r.is_ok()) << r.message();
    // The last argument of move_dte is stored as the date source, so the way back replaces "USER"
    // with "DTE".
    EXPECT_EQ(controller.load("2025", "03").dtes.at(0)["_merovan"]["date_source"], "DTE");
    ASSERT_TRUE(controller.delete_dte("2025", "03", moved, DteStoreFixture::code_for(1), "03").is_ok());
    EXPECT_FALSE(year_totals("2025", "03"));
    EXPECT_FALSE(month_totals("2025", "04", "03"));

    // Source and target are the same period, and the DTE has just been deleted from it. The answer
    // is a plain failure, not ERROR_ROLLBACK_MOVE.
    Json same = moved;
    r = controller.move_dte("_purchases", same, "2025", "03", DteStoreFixture::code_for(1), "03", {"2025", "03"},
                            "DTE");
    EXPECT_EQ(r.code(), "ERROR_MOVE_FAILED");
}

// A PDF that cannot be moved rolls the move back: the DTE, its history
// record and the totals stay with the source period.
TEST_F(ControllerTest, FailedPdfMoveRollsBackEverything)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    const Json totals_before = *month_totals("2025", "03", "03");
    fs::create_directories(fx.dtes_folder() / "2025" / "04");
    // A regular file takes the name of the category folder, so the PDF's target folder cannot be
    // created in April.
    test::write_file(fx.dtes_folder() / "2025" / "04" / "PURCHASES", "not a folder");

    Json moving = controller.load("2025", "03").dtes.at(0);
    // Kept for comparison, because a rolled-back move must also hand the caller's document back
    // unchanged.
    const Json before = moving;
    auto r = controller.move_dte("_purchases", moving, "2025", "03", DteStoreFixture::code_for(1), "03", {"2025", "04"},
                                 "USER");
    EXPECT_FALSE(r.is_ok());
    EXPECT_EQ(r.code(), "ERROR_ROLLBACK_MOVE");
    EXPECT_EQ(r.message().rfind("El movimiento fue revertido debido a un error: ", 0), 0u) << r.message();
    EXPECT_EQ(moving, before);
    controller.clear_caches();
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);
    EXPECT_TRUE(controller.load("2025", "04").dtes.empty());
    EXPECT_TRUE(fs::exists(pdf("2025", "03", 1)));
    EXPECT_TRUE(in_history("2025", "03", 1));
    EXPECT_FALSE(in_history("2025", "04", 1));
    EXPECT_EQ(*month_totals("2025", "03", "03"), totals_before);
    // April's totals must not keep an amount from the attempt.
    EXPECT_FALSE(month_totals("2025", "04", "03"));
    // The history cache agrees: the DTE can be imported again for March only.
    std::vector<DteControllerBatchItem> again = {item(dte("03_credito_fiscal.json", 1, "2025-04-01"))};
    // Dated in April, the DTE would be accepted if the cache had kept the move; the refusal shows
    // that it still points to March.
    EXPECT_EQ(controller.insert_batch(again).results.at(DteStoreFixture::code_for(1)).status, "ERROR_DUPLICATE_PERIOD");
}

// A year totals file that cannot be written fails the move: it is rolled
// back, and the rollback's own failed year write is logged as critical.
TEST_F(ControllerTest, AnUnwritableYearTotalsFileFailsAndRollsBackTheMove)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    // Drops cached content before the file is swapped, so the controller meets the obstacle on
    // disk.
    controller.clear_caches();
    const Json totals_before = *month_totals("2025", "03", "03");
    const fs::path year_file = fx.dtes_folder() / "2025" / "dte-2025-totals.json";
    fs::remove(year_file);
    fs::create_directory(year_file);  // neither read nor replaced

    test::LogCapture log;
    Json moving = controller.load("2025", "03").dtes.at(0);
    const Json before = moving;
    auto r = controller.move_dte("_purchases", moving, "2025", "03", DteStoreFixture::code_for(1), "03", {"2025", "04"},
                                 "USER");
    EXPECT_FALSE(r.is_ok());
    EXPECT_EQ(r.code(), "ERROR_ROLLBACK_MOVE");
    EXPECT_EQ(moving, before);
    // At least one entry, because the number of attempts that log is not part of what is tested.
    EXPECT_GE(log.count(QtCriticalMsg, "year totals"), 1u);
    controller.clear_caches();
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);
    EXPECT_TRUE(controller.load("2025", "04").dtes.empty());
    EXPECT_TRUE(fs::exists(pdf("2025", "03", 1)));
    EXPECT_TRUE(in_history("2025", "03", 1));
    EXPECT_EQ(*month_totals("2025", "03", "03"), totals_before);
    EXPECT_FALSE(month_totals("2025", "04", "03"));

    // Once the file can be written again, the next job's check rebuilds it from the months.
    fs::remove(year_file);
    // The same document object is used again, which works only because the rollback restored it.
    r = controller.move_dte("_purchases", moving, "2025", "03", DteStoreFixture::code_for(1), "03", {"2025", "04"},
                            "USER");
    ASSERT_TRUE(r.is_ok()) << r.message();
    // One DTE makes the year record equal to March's record from before. The file had been
    // deleted, so its amounts can only have come from the months.
    EXPECT_EQ(*year_totals("2025", "03"), totals_before);
}

TEST_F(ControllerTest, DeletingTheLastPeriodOfAYearRemovesItsFilesAndHistory)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("07_retencion.json", 2)),
                                                 item(dte("03_credito_fiscal.json", 3, "2025-04-01"))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    store_pdf("2025", "03", items[0].document, 1);
    // Copied before the deletion to serve as the expected year record afterwards.
    const Json april_totals = *month_totals("2025", "04", "03");

    auto r = controller.delete_period("2025", "03");
    EXPECT_TRUE(r.is_ok());
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
    // The folder with the month's PDFs goes too, not just the month file.
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025" / "03"));
    EXPECT_FALSE(in_history("2025", "03", 1));
    // The year keeps April's amounts only.
    EXPECT_EQ(*year_totals("2025", "03"), april_totals);
    // Only March had a DTE of type 07, so the year loses that record altogether.
    EXPECT_FALSE(year_totals("2025", "07"));

    ASSERT_TRUE(controller.delete_period("2025", "04").is_ok());
    // April was the last period, so the year totals file and the folder itself are removed with
    // it.
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025"));
    // Its purchases can be filed again under any period.
    std::vector<DteControllerBatchItem> again = {item(dte("03_credito_fiscal.json", 1, "2025-06-01"))};
    // A history record left for March would make this ERROR_DUPLICATE_PERIOD.
    EXPECT_EQ(controller.insert_batch(again).results.at(DteStoreFixture::code_for(1)).status, "SUCCESS");
}

// A month file that cannot be removed leaves history and totals untouched.
TEST_F(ControllerTest, APeriodFileThatCannotBeRemovedChangesNothing)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    const Json totals = *year_totals("2025", "03");
    // The deletion needs this name beside the month file. A folder with something in it cannot be
    // replaced by a rename, so the removal fails on its first step.
    const fs::path blocker = fx.dtes_folder() / "2025" / "dte-2025-03.json.deleting";
    fs::create_directories(blocker);
    test::write_file(blocker / "x", "x");

    auto r = controller.delete_period("2025", "03");
    EXPECT_FALSE(r.is_ok());
    EXPECT_EQ(r.code(), "file_in_use_warning");
    EXPECT_TRUE(fs::exists(month_file("2025", "03")));
    // The history is intact, so the month file has to be out of the way before anything else is
    // touched.
    EXPECT_TRUE(in_history("2025", "03", 1));
    EXPECT_EQ(*year_totals("2025", "03"), totals);
    EXPECT_EQ(controller.load("2025", "03").dtes.size(), 1u);
}

// The year's totals file held open elsewhere when its last period goes: the
// period is deleted all the same (its file, history and PDFs), and the
// success says that the totals file and the year folder stayed.
TEST_F(ControllerTest, AYearTotalsFileThatCannotBeRemovedStillDeletesTheLastPeriod)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    const fs::path totals = fx.dtes_folder() / "2025" / "dte-2025-totals.json";
    ASSERT_TRUE(fs::exists(totals));
    // The same obstacle, set for the year totals file instead of the month file.
    const fs::path blocker = fx.dtes_folder() / "2025" / "dte-2025-totals.json.deleting";
    fs::create_directories(blocker);
    test::write_file(blocker / "x", "x");

    auto r = controller.delete_period("2025", "03");
    EXPECT_TRUE(r.is_ok()) << r.message();
    // A success can carry a warning code, so a caller who wants to tell the person about the
    // leftover file must look at code() as well as is_ok().
    EXPECT_EQ(r.code(), "year_totals_in_use_warning");
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
    EXPECT_FALSE(in_history("2025", "03", 1));
    EXPECT_TRUE(fs::exists(totals));
    // Its purchase can be filed again.
    EXPECT_EQ(controller.insert_batch(items).results.at(DteStoreFixture::code_for(1)).status, "SUCCESS");
}

TEST_F(ControllerTest, StatusBatchIsGroupedByCategoryAndPeriod)
{
    std::vector<DteControllerBatchItem> items = {item(dte("03_credito_fiscal.json", 1)),
                                                 item(dte("07_retencion.json", 2, "2025-04-03"))};
    ASSERT_TRUE(controller.insert_batch(items).ok);
    const Json answer = {{"status", "success"}, {"details", "EMITIDO"}};
    // The third entry has only a finished status, with no code, category or period. It matches no
    // document and must not turn the batch into a failure.
    std::vector<Json> results = {{{"mh_status", answer},
                                  {"codigo_generacion", DteStoreFixture::code_for(1)},
                                  {"category", "_purchases"},
                                  {"current_period", "2025-03"}},
                                 {{"mh_status", answer},
                                  {"codigo_generacion", DteStoreFixture::code_for(2)},
                                  {"category", "_sales_contributor"},
                                  {"current_period", "2025-04"}},
                                 {{"mh_status", {{"status", "finished"}}}}};
    auto r = controller.update_mh_statuses_batch(results);
    EXPECT_TRUE(r.is_ok()) << r.message();
    EXPECT_EQ(r.message(), "All documents were updated successfully with mh_status");
    controller.clear_caches();
    // Read by category here and as a whole month below: both views have to show the new status.
    EXPECT_EQ(controller.load("2025", "03", std::string("_purchases")).dtes.at(0)["_merovan"]["mh_status"]["status"],
              "success");
    EXPECT_EQ(
        controller.load("2025", "04", std::string("_sales_contributor")).dtes.at(0)["_merovan"]["mh_status"]["status"],
        "success");
    EXPECT_EQ(controller.load("2025", "04").dtes.at(0)["_merovan"]["mh_status"]["status"], "success");

    Json shown = controller.load("2025", "03").dtes.at(0);
    r = controller.update_status(std::string("_purchases"), "2025", "03", shown, DteStoreFixture::code_for(1),
                                 {{"status", "rejected"}, {"details", "RECHAZADO"}});
    EXPECT_TRUE(r.is_ok());
    // update_status also changes the document passed in, so the caller can show the new status
    // without loading again.
    EXPECT_EQ(shown["_merovan"]["mh_status"]["status"], "rejected");
    // A protected DTE is refused by a later import.
    std::vector<DteControllerBatchItem> again = {item(dte("03_credito_fiscal.json", 1))};
    auto outcome = controller.insert_batch(again);
    EXPECT_EQ(outcome.results.at(DteStoreFixture::code_for(1)).status, "DTE_PROTECTED");
    // A protected DTE counts neither as processed nor as an error, hence 0 and 0 for a batch of
    // one.
    EXPECT_EQ(outcome.message, "Batch completed: 0 processed, 0 errors across 1 periods");
}

// The journals a crashed writer left beside a month and the year totals go
// with the period's delete: the year folder is left empty and removed.
TEST_F(ControllerTest, APeriodWithJournalsLeftBehindIsDeletedWithThem)
{
    // March is written in the ordinary way first, so the year still has a period when April is
    // deleted.
    std::vector<DteControllerBatchItem> march = {item(dte("03_credito_fiscal.json", 1))};
    ASSERT_TRUE(controller.insert_batch(march).ok);
    controller.clear_caches();
    // What the disk held while a writer still had the April DTE in its journals.
    std::map<fs::path, std::string> left;
    {
        EnhancedDocumentStore::WriteBehind behind;
        {
            // Writes made while this object lives are deferred, so April's insert goes through
            // journals.
            const auto deferring = behind.deferring();
            std::vector<DteControllerBatchItem> april = {item(dte("03_credito_fiscal.json", 3, "2025-04-01"))};
            ASSERT_TRUE(controller.insert_batch(april).ok);
        }
        // Waits for the writes queued so far; a copy taken earlier could miss part of the
        // journals.
        ASSERT_TRUE(behind.wait(behind.mark()));
        // Copied while behind still exists, because the journals are on disk at this point.
        for (const auto& entry : fs::recursive_directory_iterator(fx.dtes_folder()))
            if (entry.is_regular_file())
                left[entry.path()] = test::read_file(entry.path());
        controller.clear_caches();
    }
    // Putting the copied bytes back recreates the state of a writer that stopped halfway, journals
    // included.
    for (const auto& [path, content] : left)
        test::write_file(path, content);
    // The process still remembers the finished state. Both the store cache and the history cache
    // are dropped, so the deletions start from the files, as a new process would.
    EnhancedDocumentStore::clear_cache();
    JsonReaderDteModel::reset_history_cache(fx.business_id(), Clock::system());
    // Guards the setup: without a journal on disk the checks below would pass and prove nothing.
    ASSERT_TRUE(fs::exists(StoreJournal::path_for(month_file("2025", "04"))));

    ASSERT_TRUE(controller.delete_period("2025", "04").is_ok());
    EXPECT_FALSE(fs::exists(month_file("2025", "04")));
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(month_file("2025", "04"))));
    ASSERT_TRUE(controller.delete_period("2025", "03").is_ok());
    // The folder can go only when it is empty, so a journal left by either deletion would show
    // here.
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025"));
}
