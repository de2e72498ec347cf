// The jobs over the program's own streams and a real store: a generated
// download tree synchronised, files imported from disk, and status answers
// stored in one batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_table_columns.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/import_controller/recording_sink.h"
#include "tests/support/result_checks.h"
#include "tests/support/dte_store_fixture.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
using merovan::test::RecordingSink;
namespace fs = std::filesystem;

namespace {

// Settings for a job over the fixture's store, the base for each test here. The texts function
// hands each key back unchanged, so the lines a job logs can be compared with bare keys. Tests
// that need accounts or a transaction type set them on the copy they get.
ImportJobSettings settings_for(const DteStoreFixture& store, const fs::path& downloads = {})
{
    ImportJobSettings s;
    s.context = store.context();
    s.texts = [](std::string_view key) { return std::string(key); };
    s.business_id = store.business_id();
    s.business_documents = DteStoreFixture::documents();
    s.download_location = QString::fromStdString(downloads.string());
    s.dte_filters = {{"include_test_environment", 0},
                     {"include_unsigned", 0},
                     {"include_without_reception_stamp", 0},
                     {"export_decrypted_downloads", 0}};
    s.dte_processing = {{"use_email_date_as_reference", 1}};
    return s;
}

// Counts how often each generation code occurs over the given months. The count, not just the set
// of codes, shows a DTE stored twice: the same code in 2025-01 and in 2025-02 gives 2.
std::map<std::string, std::size_t> stored_periods(const DteStoreFixture& store, const std::vector<std::string>& months)
{
    std::map<std::string, std::size_t> count_by_code;
    for (const std::string& m : months) {
        const Period p = *Period::parse(m);
        if (!fs::exists(JsonReaderDteModel::month_file_path(store.dtes_folder(), p)))
            continue;
        JsonReaderDteModel month(store.context(), p.year(), p.month(), store.business_id(),
                                 DteStoreFixture::documents());
        for (const Json& dte : month.get_documents())
            ++count_by_code[dte["identificacion"]["codigoGeneracion"].get<std::string>()];
        month.close_db();
    }
    return count_by_code;
}

// Gives prepared answers one at a time, as a status source would. The vector is taken by value
// because a coroutine keeps its parameters in its own frame: a reference to the caller's temporary
// would dangle once the calling expression ends.
Generator<Json> answers_of(std::vector<Json> items)
{
    for (Json& item : items)
        co_yield std::move(item);
}

}  // namespace

TEST(RunnerWithStore, ASynchronisationOfATreeGivesOneRowPerFileAndStoresEachDteOnce)
{
    DteStoreFixture store;
    test::TempDir dir;
    const SecurityModel security(store.context().keys());
    test::DownloadTreePlan plan;
    plan.download_location = dir.path() / "downloads";
    plan.accounts = {"compras@laespiga.example", "ventas@laespiga.example"};
    plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02")};
    plan.files_per_account_month = 20;
    plan.seed = 21;
    const test::DownloadTree tree = test::generate_download_tree(plan, security);

    ImportJobSettings settings = settings_for(store, plan.download_location);
    // As the business list hands them over: keyed by a fresh EncryptedHex of each address.
    for (const std::string& address : plan.accounts)
        settings.emails_data[test::ok_value(DownloadFolderModel::account_folder_name(address, false, security))] =
            Json{{"email", address}, {"mailboxes", {{"INBOX", {{"active", 1}}}}}};
    RecordingSink sink;
    ImportJobRunner runner(settings, JobStopFlag::make(), sink);
    runner.run_synchronization({});

    ASSERT_EQ(sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));
    ASSERT_EQ(sink.rows.size(), tree.files.size());
    std::set<std::string> paths;
    std::size_t belonging = 0;
    std::map<std::string, const test::GeneratedDte*> by_path;
    // The map points into tree.files, so the tree must stay unchanged and alive while the rows are
    // checked.
    for (const test::GeneratedDte& f : tree.files)
        by_path[f.json_path.string()] = &f;
    // The sizes agree already, no path may come twice, and at() throws for a path the tree does
    // not hold. Together these match the rows with the files one to one, in whatever order they
    // were reported.
    for (const ImportResultEvent& row : sink.rows) {
        EXPECT_TRUE(paths.insert(row.result.file_path).second) << "two rows for " << row.result.file_path;
        const test::GeneratedDte* file = by_path.at(row.result.file_path);
        EXPECT_EQ(row.address, file->account);
        EXPECT_EQ(row.result.status,
                  file->belongs ? std::string(DteResultCode::SUCCESS) : std::string(DteResultCode::DTE_NOT_BELONG));
        belonging += file->belongs;
    }
    // December lies before the plan's first month and is read too, so that a DTE filed there still
    // counts.
    const auto stored = stored_periods(store, {"2024-12", "2025-01", "2025-02"});
    EXPECT_EQ(stored.size(), belonging);
    for (const auto& [code, times] : stored)
        EXPECT_EQ(times, 1u) << code;

    // A second run takes only the latest month of each account.
    RecordingSink again;
    ImportJobRunner(settings, JobStopFlag::make(), again).run_synchronization({});
    // Two accounts with 20 files in their latest month give 40 rows. The map must equal the one
    // before, so reading those files again may neither add a DTE nor store one twice.
    EXPECT_EQ(again.rows.size(), 2 * plan.files_per_account_month);
    EXPECT_EQ(stored_periods(store, {"2024-12", "2025-01", "2025-02"}), stored);
}

// Imports two valid files with a broken one between them, so that the last file shows the job goes
// on after one it cannot read.
TEST(RunnerWithStore, ALocalImportStoresTheValidFilesAndReportsTheOthers)
{
    DteStoreFixture store;
    test::TempDir dir;
    const fs::path good = dir.path() / "03.json", other = dir.path() / "05.json", bad = dir.path() / "bad.json";
    test::write_file(good, DteStoreFixture::delivered("03_credito_fiscal").dump(2));
    test::write_file(other, DteStoreFixture::delivered("05_nota_credito").dump(2));
    test::write_file(bad, "{ not json");
    RecordingSink sink;
    ImportJobSettings settings = settings_for(store);
    settings.transaction_type = "purchases";
    ImportJobRunner(settings, JobStopFlag::make(), sink).run_local_import({good, bad, other}, {});

    ASSERT_EQ(sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));
    ASSERT_EQ(sink.rows.size(), 3u);
    // Keyed by file name, so the checks do not depend on the order in which the runner reports the
    // files.
    std::map<std::string, std::string> status_by_file;
    for (const ImportResultEvent& row : sink.rows)
        status_by_file[fs::path(row.result.file_path).filename().string()] = row.result.status;
    EXPECT_EQ(status_by_file["bad.json"], DteResultCode::ERROR_INVALID_DATA);
    EXPECT_EQ(status_by_file["03.json"], DteResultCode::SUCCESS);
    EXPECT_EQ(status_by_file["05.json"], DteResultCode::SUCCESS);
    EXPECT_EQ(sink.lines.front(), "starting_to_insert_json_files\n");
    EXPECT_EQ(sink.lines.back(), "finished_inserting_json_files\n");
}

// Runs three jobs on one store: an import that puts the DTE there, a status check answered with
// success, and one answered with a local error after too many retries. Each needs what the one
// before it stored.
TEST(RunnerWithStore, StatusAnswersAreStoredAndAGiveUpLeavesAFinalStatusAsItIs)
{
    DteStoreFixture store;
    test::TempDir dir;
    const Json dte = DteStoreFixture::delivered("03_credito_fiscal");
    const std::string code = dte["identificacion"]["codigoGeneracion"].get<std::string>();
    const std::string fec = dte["identificacion"]["fecEmi"].get<std::string>();
    test::write_file(dir.path() / "03.json", dte.dump(2));
    ImportJobSettings settings = settings_for(store);
    settings.transaction_type = "purchases";
    {
        RecordingSink sink;
        ImportJobRunner(settings, JobStopFlag::make(), sink).run_local_import({dir.path() / "03.json"}, {});
        ASSERT_EQ(sink.rows.at(0).result.status, DteResultCode::SUCCESS);
    }
    // The first seven characters of the issue date name the month: "2025-01-15" gives "2025-01".
    const std::string period = fec.substr(0, 7);
    auto item = [&](Json mh) {
        return Json{{"mh_status", std::move(mh)},
                    {"retries", 0},
                    {"codigo_generacion", code},
                    {"category", "_purchases"},
                    {"issue_date", fec},
                    {"current_period", period}};
    };
    // Opens the month afresh at each call, so it reads the store and not what a job held. Gives a
    // null Json when the DTE or its status is absent. The pointer leads into doc, so the status is
    // copied out before doc goes.
    auto stored_status = [&] {
        const Period p = *Period::parse(period);
        JsonReaderDteModel month(store.context(), p.year(), p.month(), store.business_id(), DteStoreFixture::documents());
        const std::optional<Json> doc = month.get_document(code);
        month.close_db();
        const Json* status = doc ? JsonReaderDteModel::mh_status_of(*doc) : nullptr;
        return status ? *status : Json();
    };

    // Runs one status check with mh as the answer for the DTE, followed by the entry that says
    // finished. The seam takes the place of the status source and ignores the rows and the stop
    // token. The sink is on the heap so that the caller can read it after the run.
    auto run = [&](Json mh) {
        auto sink = std::make_unique<RecordingSink>();
        ImportJobRunner::Seams seams;
        seams.statuses = [&](std::vector<DteTableRow>, std::stop_token) {
            return answers_of({item(mh), Json{{"mh_status", {{"status", "finished"}}}}});
        };
        // A row of 21 empty cells in which just the generation code is filled; COL_GENERATION_CODE
        // must stay below 21.
        std::vector<DteTableValue> values(21, std::string());
        values[COL_GENERATION_CODE] = code;
        ImportJobRunner(settings, JobStopFlag::make(), *sink, seams).run_status_check({DteTableRow(values)});
        return sink;
    };
    const auto first = run({{"status", "success"}, {"details", "Documento valido"}, {"extended_details", ""}});
    EXPECT_EQ(first->statuses.at(0).status, "success");
    EXPECT_EQ(stored_status()["status"], "success");

    const auto second = run({{"status", "error"},
                                {"details", "details_max_retries_exceeded"},
                                {"extended_details", ""},
                                {"_local", true}});
    // The give-up is reported once, marked as no update for the workspace, and the stored status
    // keeps the earlier success. The finished entry adds no status of its own.
    ASSERT_EQ(second->statuses.size(), 1u);
    EXPECT_FALSE(second->statuses[0].update_workspace);
    EXPECT_EQ(stored_status()["status"], "success");
}
