#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/import/import_support.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@laespiga.example";

class SynchronizeTest : public ::testing::Test {
protected:
    fs::path location() const { return downloads.path(); }
    // Enciphered account folder with a few DTEs in each of the months.
    std::string make_tree(const std::vector<std::string>& months, std::size_t files = 3)
    {
        test::DownloadTreePlan plan;
        plan.download_location = location();
        plan.accounts = {ADDRESS};
        for (const std::string& m : months)
            plan.months.push_back(*Period::parse(m));
        plan.files_per_account_month = files;
        plan.foreign_every = 0;
        plan.previous_month_purchase_every = 0;
        return test::generate_download_tree(plan, security).account_folders.at(ADDRESS);
    }
    ImportJob sync(JsonReaderUserBusinessModel& model, const std::string& folder, const std::string& target = "",
                   std::vector<std::string> mailboxes = {}, bool use_email_date = false,
                   std::optional<DownloadTreeSelection> selection = std::nullopt)
    {
        return model.synchronize_dtes_from_downloads(folder, "purchases", store.business_id(), target, selection,
                                                     location(), use_email_date, 50, std::nullopt, std::nullopt,
                                                     std::move(mailboxes));
    }
    std::vector<std::string> synced_periods(JsonReaderUserBusinessModel& model, const std::string& folder,
                                            const std::string& target = "", std::vector<std::string> mailboxes = {})
    {
        ImportJob job = sync(model, folder, target, std::move(mailboxes));
        EXPECT_TRUE(job.ok()) << job.error;
        std::vector<std::string> periods;
        for (const auto& [count, period] : test::drain(job.stream).headers)
            periods.push_back(period);
        return periods;
    }
    // The marks of the history member: "YYYY-MM" -> mark.
    std::map<std::string, Json> marks(const std::string& folder)
    {
        std::map<std::string, Json> out;
        const Json history = test::sync_history(store.context(), folder);
        for (const auto& [year, months] : history.items())
            if (months.is_object() && year != "mailboxes_sync")
                for (const auto& [month, mark] : months.items())
                    out[year + "-" + month] = mark;
        return out;
    }

    DteStoreFixture store;
    test::TempDir downloads;
    SecurityModel security;
};

}  // namespace

TEST_F(SynchronizeTest, AMissingAccountFolderOrOneWithoutYearsFailsBeforeTheFirstItem)
{
    auto model = test::make_model(store);
    ImportJob missing = sync(*model, "nobody@example.com");
    EXPECT_EQ(missing.error, "Email folder nobody@example.com does not exist");
    EXPECT_EQ(sync(*model, "../2345678").error, "Email folder ../2345678 does not exist");
    fs::create_directories(location() / "empty@example.com" / "misc");
    EXPECT_EQ(sync(*model, "empty@example.com").error, "No years to synchronize");
}

// Months 2024/11, 2024/12 and 2025/01: every run takes the latest month
// again and never marks it; the others are taken once, or again on resync.
TEST_F(SynchronizeTest, MarkedMonthsAreSkippedAndTheLatestIsAlwaysTakenAgain)
{
    const std::string folder = make_tree({"2024-11", "2024-12", "2025-01"});
    auto model = test::make_model(store);
    EXPECT_EQ(synced_periods(*model, folder), (std::vector<std::string>{"2024-11", "2024-12", "2025-01"}));
    EXPECT_EQ(marks(folder), (std::map<std::string, Json>{{"2024-11", true}, {"2024-12", true}}));

    EXPECT_EQ(synced_periods(*model, folder), std::vector<std::string>{"2025-01"});
    EXPECT_EQ(marks(folder).count("2025-01"), 0u);

    EXPECT_EQ(synced_periods(*model, folder, "resync"), (std::vector<std::string>{"2024-11", "2024-12", "2025-01"}));
    EXPECT_EQ(marks(folder).size(), 2u);

    // A tree selection takes its month whatever the marks.
    ImportJob selected =
        sync(*model, folder, "selected", {}, false, DownloadTreeSelection::from_parts(ADDRESS, "2024", "11"));
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(test::drain(selected.stream).headers, (std::vector<std::pair<std::size_t, std::string>>{{3, "2024-11"}}));
    // Nine DTEs in all, each stored once.
    std::size_t stored = 0;
    for (const auto& [y, m] : {std::pair{"2024", "11"}, {"2024", "12"}, {"2025", "01"}})
        stored += test::stored_codes(store, y, m).size();
    EXPECT_EQ(stored, 9u);
}

// A month marked plain true counts as done for one active mailbox only;
// with several, each must be marked in a map.
TEST_F(SynchronizeTest, MonthMarksFollowTheActiveMailboxes)
{
    const std::string folder = make_tree({"2025-01", "2025-02"});
    auto model = test::make_model(store);
    EXPECT_EQ(synced_periods(*model, folder), (std::vector<std::string>{"2025-01", "2025-02"}));
    EXPECT_EQ(marks(folder).at("2025-01"), true);

    EXPECT_EQ(synced_periods(*model, folder, "", {"INBOX"}), std::vector<std::string>{"2025-02"});
    EXPECT_EQ(synced_periods(*model, folder, "", {"INBOX", "SENT"}), (std::vector<std::string>{"2025-01", "2025-02"}));
    EXPECT_EQ(marks(folder).at("2025-01"), (Json{{"INBOX", true}, {"SENT", true}}));
    EXPECT_EQ(synced_periods(*model, folder, "", {"INBOX", "SENT"}), std::vector<std::string>{"2025-02"});
    // A third mailbox is not marked yet.
    EXPECT_EQ(synced_periods(*model, folder, "", {"INBOX", "Facturas"}),
              (std::vector<std::string>{"2025-01", "2025-02"}));
    EXPECT_EQ(marks(folder).at("2025-01"), (Json{{"INBOX", true}, {"SENT", true}, {"Facturas", true}}));
}

// Files laid aside by the download are read only for the user's switched-on
// exceptions, and then stored like the others, with their PDFs.
TEST_F(SynchronizeTest, ErrorFoldersAreReadOnlyWhenTheirFlagIsOn)
{
    test::DownloadTreePlan plan;
    plan.download_location = location();
    plan.accounts = {ADDRESS};
    plan.months = {*Period::parse("2025-03")};
    plan.files_per_account_month = 2;
    plan.foreign_every = 0;
    plan.unsigned_errors_per_month = 2;
    const test::DownloadTree tree = test::generate_download_tree(plan, security);
    const std::string folder = tree.account_folders.at(ADDRESS);

    for (int include_unsigned : {0, 1}) {
        auto model = test::make_model(store, {{"include_unsigned", include_unsigned}});
        ImportJob job = sync(*model, folder);
        ASSERT_TRUE(job.ok());
        const test::Drained out = test::drain(job.stream);
        EXPECT_EQ(out.rows.size(), include_unsigned ? 4u : 2u);
        EXPECT_EQ(out.headers.front().first, out.rows.size());
    }
    for (const test::GeneratedDte& file : tree.files) {
        if (!file.in_errors)
            continue;
        const std::vector<std::string> codes = test::stored_codes(store, "2025", "03");
        EXPECT_NE(std::find(codes.begin(), codes.end(), file.code), codes.end());
        EXPECT_TRUE(fs::exists(
            *JsonReaderDteModel::pdf_path(store.dtes_folder(), *Period::parse("2025-03"), "PURCHASES", file.code)));
    }
}

TEST_F(SynchronizeTest, MonthsWithoutJsonFilesYieldNothing)
{
    const std::string folder = test::ok_value(DownloadFolderModel::account_folder_name(ADDRESS, false, security));
    fs::create_directories(location() / folder / "2025" / "01");
    fs::create_directories(location() / folder / "2025" / "02" / "ERRORS" / "ERROR_SIGNATURE");
    auto model = test::make_model(store);
    ImportJob job = sync(*model, folder);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(test::drain(job.stream).items, 0u);
}

// A purchase issued on 28 February and received in March: with the e-mail
// date rule it is filed in March (date source "EMAIL"), without it in
// February; a sale is always filed under its issue month. The same whether
// the model was given the business's document map or reads the business record.
TEST_F(SynchronizeTest, TheEmailDateRuleMovesPurchasesToTheMailMonth)
{
    const std::string folder = test::ok_value(DownloadFolderModel::account_folder_name(ADDRESS, false, security));
    const fs::path march = location() / folder / "2025" / "03";
    Json purchase = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 1, "2025-02-28");
    Json sale = DteStoreFixture::variant(DteStoreFixture::delivered("07_retencion.json"), 2, "2025-02-28");
    test::write_downloaded_dte(march, purchase, "2025-03-02 09:10:11", "a@b.example", security);
    test::write_downloaded_dte(march, sale, "2025-03-02 09:10:11", "a@b.example", security);

    for (const auto& [rule, documents] :
         {std::pair{true, DteStoreFixture::documents()}, std::pair{false, DteStoreFixture::documents()},
          std::pair{true, BusinessDocumentMap()}, std::pair{false, BusinessDocumentMap()}}) {
        SCOPED_TRACE(testing::Message() << "rule " << rule << ", map of " << documents.size());
        test::DteStoreFixture fresh;
        auto model = test::make_model(fresh, Json::object(), documents);
        ImportJob job = model->synchronize_dtes_from_downloads(folder, "sales", fresh.business_id(), "", std::nullopt,
                                                               location(), rule);
        ASSERT_TRUE(job.ok());
        const test::Drained out = test::drain(job.stream);
        ASSERT_EQ(out.rows.size(), 2u);
        for (const auto& [index, row] : out.rows) {
            const bool is_purchase = row.codigo_generacion == DteStoreFixture::code_for(1);
            const std::string month = (rule && is_purchase) ? "03" : "02";
            EXPECT_EQ(row.status, DteResultCode::SUCCESS);
            EXPECT_EQ(row.month, month) << row.codigo_generacion;
            JsonReaderDteModel stored(fresh.context(), "2025", month, fresh.business_id(),
                                      DteStoreFixture::documents());
            const std::optional<Json> dte = stored.get_document(row.codigo_generacion);
            ASSERT_TRUE(dte) << row.codigo_generacion;
            EXPECT_EQ((*dte)["_merovan"]["date_source"], (rule && is_purchase) ? "EMAIL" : "DTE");
            EXPECT_EQ((*dte)["_merovan"]["email_metadata"]["email_date"], "2025-03-02 09:10:11");
            stored.close_db();
        }
    }
}

TEST_F(SynchronizeTest, DownloadedFilesThatFailReadingCarryTheMailMonth)
{
    const std::string folder = test::ok_value(DownloadFolderModel::account_folder_name(ADDRESS, false, security));
    const fs::path month = location() / folder / "2025" / "04";
    Json evil = DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), 1);
    evil["identificacion"]["codigoGeneracion"] = "../../../../2345678/DTES/x";
    Json dte = evil;
    dte["_merovan"] = {{"email_metadata", {{"email_date", "2025-04-01 08:00:00"}}}};
    fs::create_directories(month);
    test::write_file(month / "evil.json",
                     *test::ok_value(security.encrypt_file(ByteView(DownloadFolderModel::serialize_dte(dte)))));
    test::write_file(month / "plain.json", DownloadFolderModel::serialize_dte(dte));  // not enciphered

    auto model = test::make_model(store);
    ImportJob job = sync(*model, folder);
    ASSERT_TRUE(job.ok());
    const test::Drained out = test::drain(job.stream);
    ASSERT_EQ(out.rows.size(), 2u);
    for (const auto& [index, row] : out.rows) {
        EXPECT_EQ(row.status, DteResultCode::ERROR_INVALID_DATA);
        EXPECT_EQ(row.year, "2025");
        EXPECT_EQ(row.month, "04");
        EXPECT_EQ(row.codigo_generacion, fs::path(row.file_path).filename().string());
    }
}

// A synchronisation stopped in the middle of a month leaves it unmarked, so
// the next normal run takes it again and completes it without duplicates.
TEST_F(SynchronizeTest, AStoppedMonthIsTakenAgain)
{
    const std::string folder = make_tree({"2025-01", "2025-02"}, 120);
    auto model = test::make_model(store);
    {
        ImportJob job = sync(*model, folder);
        ASSERT_TRUE(job.ok());
        test::drain(job.stream, 70);  // the reader stops asking in the middle of January
    }
    EXPECT_TRUE(marks(folder).empty());
    EXPECT_EQ(synced_periods(*model, folder), (std::vector<std::string>{"2025-01", "2025-02"}));
    EXPECT_EQ(marks(folder).size(), 1u);
    EXPECT_EQ(test::stored_codes(store, "2025", "01").size() + test::stored_codes(store, "2025", "02").size(), 240u);
}

// The mail download marks its mailboxes in the same table while a
// synchronisation runs: neither write loses the other's marks.
TEST_F(SynchronizeTest, MonthMarksAndMailboxMarksOfAConcurrentDownloadBothStay)
{
    test::DownloadTreePlan plan;
    plan.download_location = location();
    plan.accounts = {ADDRESS};
    plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02"), *Period::parse("2025-03")};
    plan.files_per_account_month = 2;
    plan.plain = true;  // folder named by the address: both kinds of marks share one member
    test::generate_download_tree(plan, security);

    auto model = test::make_model(store, {{"export_decrypted_downloads", 1}});
    ImportJob job = sync(*model, ADDRESS);
    ASSERT_TRUE(job.ok());
    test::Drained first = test::drain(job.stream, 2);
    ASSERT_EQ(first.headers.front().second, "2025-01");
    // Meanwhile a mail download marks its mailboxes.
    JsonReaderUserModel download_side(
        store.context(), [](std::string_view) { return std::string(); }, true);
    download_side.update_mailbox_sync_status({"INBOX", "SENT"}, ADDRESS, true);
    test::drain(job.stream);

    const Json history = test::sync_history(store.context(), ADDRESS);
    EXPECT_EQ(history["mailboxes_sync"], (Json{{"INBOX", true}, {"SENT", true}}));
    EXPECT_EQ(history["2025"], (Json{{"01", true}, {"02", true}}));
}

// Rows of a month whose batch the store refused: the month stays unmarked.
// A month file that does not read refuses its batches, naming the file, and
// is never written over.
TEST_F(SynchronizeTest, AMonthWhoseBatchesFailedIsNotMarked)
{
    const std::string folder = make_tree({"2025-01", "2025-02", "2025-03"}, 4);
    fs::create_directories(store.dtes_folder() / "2025");
    const fs::path month = store.dtes_folder() / "2025" / "dte-2025-01.json";
    test::write_file(month, "garbage");
    auto model = test::make_model(store);
    ImportJob job = sync(*model, folder);
    ASSERT_TRUE(job.ok());
    const test::Drained out = test::drain(job.stream);
    std::size_t failed = 0;
    for (const auto& [index, row] : out.rows)
        if (row.status == DteResultCode::ERROR_BATCH_FAILED) {
            ++failed;
            EXPECT_NE(row.message.value_or("").find(month.filename().string()), std::string::npos)
                << row.message.value_or("");
        }
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(marks(folder), (std::map<std::string, Json>{{"2025-02", true}}));
    EXPECT_EQ(test::read_file(month), "garbage");
}

// A writer killed in an older month's PDF folder left its temporary file
// there; later synchronisations write other months only. Each job that
// writes the store clears the whole store of such leftovers, by the rules
// the first write into a folder uses: only names of our own form, some
// seconds old, held by no writer.
TEST_F(SynchronizeTest, EveryJobRemovesStaleTemporariesAnywhereInTheStore)
{
    const fs::path old_folder = store.dtes_folder() / "2024" / "11" / "PURCHASES";
    fs::create_directories(old_folder);
    const std::string code = DteStoreFixture::code_for(7);
    const fs::path stale = old_folder / ("." + code + ".pdf.tmp-0123456789ab");
    const fs::path young = old_folder / ("." + code + ".pdf.tmp-ba9876543210");
    const fs::path held = old_folder / ("." + code + ".pdf.tmp-00000000aaaa");
    const fs::path foreign = old_folder / ("." + code + ".pdf.tmp-not-ours");
    for (const fs::path& p : {stale, young, held, foreign})
        test::write_file(p, "half a PDF");
    for (const fs::path& p : {stale, held, foreign})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const std::string folder = make_tree({"2025-03"});
    auto model = test::make_model(store);
    synced_periods(*model, folder);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young)) << "too young: its writer may be at work";
    EXPECT_TRUE(fs::exists(held)) << "held by its writer";
    EXPECT_TRUE(fs::exists(foreign)) << "not a name of ours";
    ::close(holder);

    // The local import clears it too.
    test::write_file(stale, "half a PDF");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ImportJobStream stream = model->load_dtes_from_local_files({}, "purchases", {}, store.business_id());
    test::drain(stream);
    EXPECT_FALSE(fs::exists(stale));
}
