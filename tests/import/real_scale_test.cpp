// A download tree of two accounts and three months, 6,000 DTE files with
// their PDFs, enciphered as the mail download writes them, synchronised into
// a fresh store; and the same synchronisation killed half-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/store/store_data.h"
#include "tests/import/import_support.h"
#include "tests/support/child_test_run.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

// Two accounts times three months times 1,000 gives the 6,000 files the tests count on. The 2,000
// rows of a second run and the kill after 1,500 rows rest on this number too.
constexpr std::size_t FILES_PER_ACCOUNT_MONTH = 1000;
const std::vector<std::string> MONTHS = {"2025-01", "2025-02", "2025-03"};

struct SharedTree {
    test::TempDir dir;
    test::DownloadTree tree;
    fs::path location() const { return dir.path() / "downloads"; }
};

// Made once for the tests of this file and removed with the process: it is
// some 70 MB of files.
SharedTree& shared_tree()
{
    // Both statics are set up on the first call, the folder before the flag whose initialiser
    // fills it. If generation throws, the flag stays unset and the next call runs the generation
    // again.
    static SharedTree tree;
    static const bool generated = [] {
        test::DownloadTreePlan plan;
        plan.download_location = tree.location();
        plan.accounts = {"compras@laespiga.example", "ventas@laespiga.example"};
        for (const std::string& m : MONTHS)
            plan.months.push_back(*Period::parse(m));
        plan.files_per_account_month = FILES_PER_ACCOUNT_MONTH;
        plan.seed = 6000;
        tree.tree = test::generate_download_tree(plan, SecurityModel());
        return true;
    }();
    (void)generated;
    return tree;
}

// What the store holds: generation code -> the periods and tables that hold it.
struct StoreContent {
    // One entry for each time the code is met, without removing repeats, so a DTE stored twice in
    // a month shows as {"2025-01", "2025-01"}.
    std::map<std::string, std::vector<std::string>> periods;  // from "_default"
    // Each entry is the period with the category name joined on directly; expect_complete_store
    // builds its expected string the same way.
    std::map<std::string, std::vector<std::string>> tables;   // category tables
};

StoreContent read_store(const DteStoreFixture& store)
{
    StoreContent content;
    // December 2024 is not a month of the tree. It is read so that a purchase wrongly filed under
    // the month before its January e-mail shows up.
    for (const char* p : {"2024-12", "2025-01", "2025-02", "2025-03"}) {
        const Period period = *Period::parse(p);
        if (!fs::exists(JsonReaderDteModel::month_file_path(store.dtes_folder(), period)))
            continue;
        JsonReaderDteModel month(store.context(), period.year(), period.month(), store.business_id(),
                                 DteStoreFixture::documents());
        for (const Json& dte : month.get_documents())
            content.periods[dte["identificacion"]["codigoGeneracion"].get<std::string>()].push_back(p);
        // Goes through every category rather than stopping at the first hit, so a DTE filed in two
        // categories gives two entries and fails the comparison.
        for (const auto& info : DteCategory::ALL)
            for (const Json& dte : month.get_documents(std::string(info.table_name)))
                content.tables[dte["identificacion"]["codigoGeneracion"].get<std::string>()].push_back(
                    std::string(p) + std::string(info.category_name));
        month.close_db();
    }
    return content;
}

// Every document-store file of the data folder parses and every stored PDF
// is a blob of the installation key.
void expect_store_readable(const fs::path& data_path)
{
    SecurityModel security;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data_path)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos)
            continue;  // a replacement that never finished: the old file stands
        const std::string ext = entry.path().extension().string();
        if (ext == ".json") {
            std::string error;
            EXPECT_TRUE(StoreData::parse(test::read_file(entry.path()), &error)) << entry.path() << ": " << error;
            ++files;
        } else if (ext == ".pdf") {
            EXPECT_TRUE(test::ok_value(security.is_encrypted(entry.path()))) << entry.path();
        }
    }
    // Counts the JSON files alone. Without a minimum, a walk over a nearly empty folder would pass
    // with nothing checked.
    EXPECT_GT(files, 3u);
}

// Runs the accounts one after another and drains each stream to its end before the next job
// starts. A failed job is reported without stopping the loop. When periods is given it gains one
// entry per header, so a period worked on for both accounts appears twice.
std::vector<std::pair<std::size_t, DteFileResult>> sync_all(JsonReaderUserBusinessModel& model,
                                                            const DteStoreFixture& store,
                                                            std::vector<std::string>* periods = nullptr)
{
    std::vector<std::pair<std::size_t, DteFileResult>> rows;
    for (const auto& [address, folder] : shared_tree().tree.account_folders) {
        ImportJob job = model.synchronize_dtes_from_downloads(folder, "sales", store.business_id(), "", std::nullopt,
                                                              shared_tree().location(), true);
        EXPECT_TRUE(job.ok()) << job.error;
        test::Drained out = test::drain(job.stream);
        for (auto& row : out.rows)
            rows.push_back(std::move(row));
        if (periods)
            for (const auto& [count, period] : out.headers)
                periods->push_back(period);
    }
    return rows;
}

// The complete store after a finished synchronisation of the whole tree.
void expect_complete_store(const DteStoreFixture& store)
{
    // The store is read once and compared both ways: each file of the tree against the store here,
    // then the number of stored codes against the tree at the end. A failed ASSERT leaves this
    // helper but not the test that called it.
    const StoreContent content = read_store(store);
    std::size_t belonging = 0;
    for (const test::GeneratedDte& file : shared_tree().tree.files) {
        auto it = content.periods.find(file.code);
        if (!file.belongs) {
            EXPECT_EQ(it, content.periods.end()) << file.code;
            continue;
        }
        ++belonging;
        ASSERT_NE(it, content.periods.end()) << file.code;
        // Once, under the e-mail's month (purchases of the month before follow the e-mail date rule).
        ASSERT_EQ(it->second, std::vector<std::string>{file.mail_period.to_string()}) << file.code;
        EXPECT_EQ(content.tables.at(file.code),
                  std::vector<std::string>{file.mail_period.to_string() + file.expected_category})
            << file.code;
        EXPECT_TRUE(fs::exists(
            *JsonReaderDteModel::pdf_path(store.dtes_folder(), file.mail_period, file.expected_category, file.code)))
            << file.code;
    }
    // The loop looks up only codes of the tree, so a stored DTE that came from none of its files
    // would go unnoticed without this count.
    EXPECT_EQ(content.periods.size(), belonging);
}

}  // namespace

TEST(RealScale, EveryFileGivesOneRowAndTheStoreAgreesAndASecondRunTakesTheLatestMonth)
{
    const SharedTree& tree = shared_tree();
    ASSERT_EQ(tree.tree.files.size(), 6000u);
    DteStoreFixture store;
    auto model = test::make_model(store);
    std::vector<std::string> periods;
    const auto rows = sync_all(*model, store, &periods);

    ASSERT_EQ(rows.size(), 6000u);
    // Holds pointers into rows, which must stay unchanged while the map is in use.
    std::map<std::string, const DteFileResult*> by_path;
    // emplace refuses a path it already holds. Together with the 6,000 rows asserted above and the
    // lookup of each file below, this proves one row per file.
    for (const auto& [index, row] : rows)
        EXPECT_TRUE(by_path.emplace(row.file_path, &row).second) << "two rows for " << row.file_path;
    for (const test::GeneratedDte& file : tree.tree.files) {
        auto it = by_path.find(file.json_path.string());
        ASSERT_NE(it, by_path.end()) << file.json_path;
        const DteFileResult& row = *it->second;
        if (!file.belongs) {
            EXPECT_EQ(row.status, DteResultCode::DTE_NOT_BELONG);
            continue;
        }
        EXPECT_EQ(row.status, DteResultCode::SUCCESS) << file.json_path << " " << row.message.value_or("");
        EXPECT_EQ(row.codigo_generacion, file.code);
        EXPECT_EQ(row.year + "-" + row.month, file.mail_period.to_string());
    }
    // One header per account and month: 2 x 3 = 6.
    EXPECT_EQ(periods.size(), 6u);
    expect_complete_store(store);

    // Everything is marked but the latest month of each account.
    periods.clear();
    const auto again = sync_all(*model, store, &periods);
    EXPECT_EQ(periods, (std::vector<std::string>{"2025-03", "2025-03"}));
    // Two accounts with 1,000 files each in the one month taken again. The store check that
    // follows shows that these files were not stored a second time.
    EXPECT_EQ(again.size(), 2000u);
    expect_complete_store(store);
}

// Run by the test below in a child process: the synchronisation of the whole
// tree into the given data folder, one line per row on standard output.
TEST(RealScaleChild, DISABLED_Synchronize)
{
    const auto model = test::child_model();
    if (!model)
        GTEST_SKIP();
    const fs::path location = test::child_downloads();
    for (const char* folder : {std::getenv("MEROVAN_CHILD_FOLDER_1"), std::getenv("MEROVAN_CHILD_FOLDER_2")}) {
        // The business id must equal the fixture's, because the parent reads the store back under
        // store.business_id().
        ImportJob job =
            model->synchronize_dtes_from_downloads(folder, "sales", BigInt(2345678u), "", std::nullopt, location, true);
        ASSERT_TRUE(job.ok());
        for (const ImportJobItem& item : job.stream)
            if (item.kind == ImportJobItem::Kind::Row) {
                std::printf("ROW %zu\n", item.index);
                // Standard output to a pipe is buffered in blocks. Without the flush the parent
                // would see rows late and kill the child further on than it means to.
                std::fflush(stdout);
            }
    }
}

TEST(RealScale, AKilledSynchronisationLeavesReadableFilesAndARerunCompletesIt)
{
    const SharedTree& tree = shared_tree();
    DteStoreFixture store;
    // Filled in the iteration order of account_folders, the order sync_all uses too, so the child
    // starts with the account the re-run starts with.
    std::vector<std::string> folders;
    for (const auto& [address, folder] : tree.tree.account_folders)
        folders.push_back(folder);

    std::vector<std::string> environment = test::child_environment(store, tree.location());
    environment.push_back("MEROVAN_CHILD_FOLDER_1=" + folders[0]);
    environment.push_back("MEROVAN_CHILD_FOLDER_2=" + folders[1]);
    test::ChildTestRun child("RealScaleChild.DISABLED_Synchronize", environment);
    ASSERT_TRUE(child.started());

    // Kill it in the middle of the first account's second month.
    std::size_t rows = 0;
    // The first month gives 1,000 rows, so row 1,500 falls 500 rows into the second. Lines of the
    // test framework are read but not counted, and a missing line ends the loop.
    while (rows < 1500) {
        const std::optional<std::string> line = child.next_line(std::chrono::seconds(30));
        if (!line)
            break;
        if (line->compare(0, 4, "ROW ") == 0)
            ++rows;
    }
    child.kill();
    // Waits for the child to end before its files are read, so that nothing is still writing to
    // them. The row count is asserted after this, so a failure there does not leave the child
    // running.
    child.wait();
    ASSERT_GE(rows, 1500u) << "the child stopped early";
    EXPECT_TRUE(child.killed());

    expect_store_readable(store.data_path());
    const StoreContent partial = read_store(store);
    EXPECT_GT(partial.periods.size(), 0u);
    EXPECT_LT(partial.periods.size(), 5760u);

    // The re-run sees what the child wrote and finishes the work.
    EnhancedDocumentStore::clear_cache();
    PurchaseHistoryCache::instance().clear();
    auto model = test::make_model(store);
    std::vector<std::string> periods;
    const auto rerun = sync_all(*model, store, &periods);
    // The child finished January for the first account, so only the second account should report
    // it. A count of 2 would mean that the finished month was taken again.
    EXPECT_EQ(std::count(periods.begin(), periods.end(), "2025-01"), 1) << "the first month was marked done";
    for (const auto& [index, row] : rerun)
        EXPECT_TRUE(row.status == DteResultCode::SUCCESS || row.status == DteResultCode::DTE_NOT_BELONG)
            << row.file_path << " " << row.status << " " << row.message.value_or("");
    // Expects each code exactly once, so a DTE stored by the child and again by the re-run would
    // fail here.
    expect_complete_store(store);
    expect_store_readable(store.data_path());
}
