// A job stopped by its reader, and a synchronisation killed between the
// write of a month file and the write of its year totals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/models/import/import_read_ahead.h"
#include "merovan/utils/base/dte_type_code.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_journal.h"
#include "tests/import/import_support.h"
#include "tests/support/child_test_run.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "ventas@laespiga.example";

std::string make_tree(const fs::path& location, const std::vector<std::string>& months, std::size_t files)
{
    test::DownloadTreePlan plan;
    plan.download_location = location;
    plan.accounts = {ADDRESS};
    for (const std::string& m : months)
        plan.months.push_back(*Period::parse(m));
    plan.files_per_account_month = files;
    plan.foreign_every = 0;
    plan.previous_month_purchase_every = 0;
    return test::generate_download_tree(plan, SecurityModel()).account_folders.at(ADDRESS);
}

// The JSON files opened under a folder (its subfolders as they are now),
// as the kernel reports them (inotify), from the moment it is made.
class FileOpens {
public:
    explicit FileOpens(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("inotify_init1 failed");
        watch(root);
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory())
                watch(entry.path());
    }
    ~FileOpens() { ::close(fd_); }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // Every JSON file opened so far, by folder and name.
    const std::set<std::string>& json_files()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    throw std::runtime_error("inotify queue overflow");
                const std::string name = event->len ? std::string(event->name) : std::string();
                if (!(event->mask & IN_ISDIR) && name.size() > 5 && name.ends_with(".json"))
                    opened_.insert(folders_.at(event->wd) + "/" + name);
            }
        }
        return opened_;
    }

private:
    void watch(const fs::path& folder)
    {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
        if (wd < 0)
            throw std::runtime_error("inotify_add_watch failed: " + folder.string());
        folders_[wd] = folder.string();
    }

    int fd_;
    std::map<int, std::string> folders_;
    std::set<std::string> opened_;
};

ImportJob sync(JsonReaderUserBusinessModel& model, const DteStoreFixture& store, const std::string& folder,
               const fs::path& location)
{
    return model.synchronize_dtes_from_downloads(folder, "sales", store.business_id(), "", std::nullopt, location,
                                                 false);
}

}  // namespace

// A reader that stops after the first row: the batch in hand is all that is
// stored beyond what it saw, the batch read ahead is not, no batch is begun
// after the stop, and nothing is read once the dropped stream is gone.
TEST(ImportStop, AStopAfterTheFirstRowStoresAtMostTheBatchInHand)
{
    constexpr std::size_t BATCH = JsonReaderUserBusinessModel::DEFAULT_BATCH_SIZE;
    test::TempDir downloads;
    const std::string folder = make_tree(downloads.path(), {"2025-03"}, 1000);
    DteStoreFixture store;
    auto model = test::make_model(store);
    std::vector<DteFileResult> seen;
    FileOpens opens(downloads.path());
    {
        ImportJob job = sync(*model, store, folder, downloads.path());
        ASSERT_TRUE(job.ok()) << job.error;
        for (ImportJobItem& item : job.stream)
            if (item.kind == ImportJobItem::Kind::Row) {
                seen.push_back(std::move(item.row));
                break;
            }
        job.stream = ImportJobStream();
    }
    ASSERT_EQ(seen.size(), 1u);
    // The batch in hand, the next one made ready and those read ahead, of 1,000 files.
    const std::set<std::string> read = opens.json_files();
    EXPECT_GE(read.size(), BATCH);
    EXPECT_LE(read.size(), (2 + ImportReadAhead::AHEAD) * BATCH) << "a batch begun after the stop";

    EnhancedDocumentStore::clear_cache();  // what the disk holds
    const std::vector<std::string> stored = test::stored_codes(store, "2025", "03");
    EXPECT_GE(stored.size(), seen.size());
    EXPECT_LE(stored.size(), seen.size() + BATCH);
    const std::set<std::string> stored_set(stored.begin(), stored.end());
    for (const DteFileResult& row : seen) {
        ASSERT_EQ(row.status, DteResultCode::SUCCESS) << row.message.value_or("");
        EXPECT_TRUE(stored_set.count(row.codigo_generacion)) << row.codigo_generacion;
    }
    EXPECT_EQ(opens.json_files(), read) << "files read after the stream was dropped";
}

namespace {

// Kills the process when the second batch's records are written to a month
// file's journal (the first batch makes the journal), before the year
// totals of that batch may be written.
void kill_after_second_month_write(EnhancedDocumentStore::JournalStep step, const fs::path& path)
{
    if (step == EnhancedDocumentStore::JournalStep::Appended &&
        JsonReaderDteModel::is_month_file_name(path.filename().string()))
        ::raise(SIGKILL);
}

using MemberSums = std::map<std::string, std::map<std::string, double>>;  // type -> member -> sum

// Adds, per DTE type, each counted member of the summaries of a month's
// stored DTEs to the sums.
void add_counted_members(const DteStoreFixture& store, const std::string& year, const std::string& month,
                         MemberSums& sums)
{
    JsonReaderDteModel stored(store.context(), year, month, store.business_id(), DteStoreFixture::documents());
    for (const Json& dte : stored.get_documents()) {
        const Json* summary = JsonReaderDteTotalsModel::get_resumen(dte);
        ASSERT_TRUE(summary);
        auto& type_sums = sums[dte["identificacion"]["tipoDte"].get<std::string>()];
        const Json counted = JsonReaderDteTotalsModel::counted_members(*summary);
        for (const auto& [k, v] : counted.items())
            type_sums[k] += v.get<double>();
    }
    stored.close_db();
}

// A totals record of one type against the sums: there exactly when DTEs of
// the type are stored, each member their sum.
void expect_record_follows(const std::optional<Json>& record, const MemberSums& sums, const std::string& type,
                           const std::string& where)
{
    const auto it = sums.find(type);
    ASSERT_EQ(record.has_value(), it != sums.end()) << where << " " << type;
    if (!record)
        return;
    for (const auto& [k, v] : record->items()) {
        const auto sum = it->second.find(k);
        EXPECT_NEAR(v.get<double>(), sum == it->second.end() ? 0.0 : sum->second, 0.011) << where << " " << k;
    }
}

// The year records against the stored DTEs: per type, each member of the
// year record is the sum of that member over the year's stored DTEs.
void expect_year_totals_follow_the_dtes(const DteStoreFixture& store, const std::vector<std::string>& months)
{
    MemberSums sums;
    for (const std::string& month : months)
        ASSERT_NO_FATAL_FAILURE(add_counted_members(store, "2025", month, sums));
    ASSERT_FALSE(sums.empty());
    for (const DteTypeCode& type : DteTypeCode::all()) {
        JsonReaderDteTotalsModel totals(store.context(), "2025", months.front(), store.business_id(),
                                        type.to_string());
        const std::optional<Json> year = totals.get_document_totals_year();
        totals.close_db();
        expect_record_follows(year, sums, type.to_string(), "2025");
    }
}

}  // namespace

namespace {

// A child run of this program: its rows as it printed them, and how it ended.
struct ChildRun {
    std::vector<std::string> lines;
    bool killed = false;
    int status = 0;
};

// Runs one disabled test of this program in a child process over the
// fixture's data folder and the download folder, with the key of this
// process; the child prints a line per row it was given.
ChildRun run_child(const std::string& filter, const DteStoreFixture& store, const fs::path& downloads,
                   const std::string& folder, const std::vector<std::string>& more_env = {})
{
    std::vector<std::string> environment = test::child_environment(store, downloads);
    environment.push_back("MEROVAN_CHILD_FOLDER=" + folder);
    environment.insert(environment.end(), more_env.begin(), more_env.end());
    test::ChildTestRun child(filter, environment);
    ChildRun run;
    while (std::optional<std::string> line = child.next_line(std::chrono::minutes(5)))
        run.lines.push_back(*line);
    run.status = child.wait();
    run.killed = child.killed();
    return run;
}

}  // namespace

// Run by the test below in a child process.
TEST(YearTotalsChild, DISABLED_SynchronizeUntilKilled)
{
    const auto model = test::child_model();
    if (!model)
        GTEST_SKIP();
    EnhancedDocumentStore::set_journal_hook(&kill_after_second_month_write);
    ImportJob job =
        model->synchronize_dtes_from_downloads(std::getenv("MEROVAN_CHILD_FOLDER"), "sales", BigInt(2345678u), "",
                                               std::nullopt, test::child_downloads(), false);
    ASSERT_TRUE(job.ok());
    for (const ImportJobItem& item : job.stream)
        (void)item;
    std::_Exit(3);  // not reached: the hook kills the process first
}

// A synchronisation killed after a month file's journal took a batch and before the
// year totals did: the next run finds the year out of step with its months
// and recomputes it, so the year agrees with the stored DTEs.
TEST(YearTotals, AKillBetweenTheMonthAndYearWritesIsRepairedByTheNextRun)
{
    test::TempDir downloads;
    const std::vector<std::string> months = {"02", "03"};
    const std::string folder = make_tree(downloads.path(), {"2025-02", "2025-03"}, 120);
    DteStoreFixture store;

    const ChildRun child = run_child("YearTotalsChild.DISABLED_SynchronizeUntilKilled", store, downloads.path(), folder);
    ASSERT_TRUE(child.killed) << "the child was not killed: " << child.status;

    // The kill came between the two writes: the month holds a batch the year lacks.
    EnhancedDocumentStore::clear_cache();
    PurchaseHistoryCache::instance().clear();
    ASSERT_GE(test::stored_codes(store, "2025", "02").size(), 50u);

    auto model = test::make_model(store);
    ImportJob job = sync(*model, store, folder, downloads.path());
    ASSERT_TRUE(job.ok()) << job.error;
    const test::Drained out = test::drain(job.stream);
    EXPECT_EQ(out.rows.size(), 240u);
    EXPECT_EQ(test::stored_codes(store, "2025", "02").size(), 120u);
    EXPECT_EQ(test::stored_codes(store, "2025", "03").size(), 120u);
    expect_year_totals_follow_the_dtes(store, months);
    // Repaired once: the next check finds nothing to do.
    bool repaired = true;
    ASSERT_TRUE(JsonReaderDteTotalsModel::check_year_totals(store.context(), store.business_id(), "2025", &repaired).is_ok());
    EXPECT_FALSE(repaired);
}

// --- A synchronisation killed at each step of a month file's journal ---------------------------

namespace {

// Where the child is killed: the first time a month file's journal reaches the step.
const char* const KILL_STEPS[] = {
    "append-half-written",  // a batch's records half written to the journal
    "append-not-flushed",   // written whole, not flushed
    "fold-writing",         // the month written whole from file and journal, not yet in place
    "fold-before-removal",  // the month in place, its journal not removed yet
};

void kill_at_journal_step(EnhancedDocumentStore::JournalStep step, const fs::path& path)
{
    static const std::string wanted = std::getenv("MEROVAN_CHILD_KILL_AT");
    if (!JsonReaderDteModel::is_month_file_name(path.filename().string()))
        return;
    if ((step == EnhancedDocumentStore::JournalStep::Appending && wanted == "append-half-written") ||
        (step == EnhancedDocumentStore::JournalStep::Appended && wanted == "append-not-flushed") ||
        (step == EnhancedDocumentStore::JournalStep::Folded && wanted == "fold-before-removal"))
        ::raise(SIGKILL);
}

void kill_while_folding(const fs::path& path)
{
    if (JsonReaderDteModel::is_month_file_name(path.filename().string()))
        ::raise(SIGKILL);
}

// What the store holds, as the windows read it: per period the workspace's
// rows of the month, and the rows of two annexes; the month and year totals.
struct StoreView {
    std::map<std::string, std::vector<std::string>> workspace;  // period -> rows
    std::map<std::string, std::vector<std::string>> annexes;    // period + annex -> rows
    std::map<std::string, std::string> totals;                  // period + type -> month and year records
    std::map<std::string, std::vector<std::string>> filed;      // generation code -> period + table
};

// The annexes are read first (before the workspace) when annexes_first is set,
// so that they are the ones to open a month with a journal left behind.
StoreView view_store(const DteStoreFixture& store, const std::vector<std::string>& periods, bool annexes_first = false)
{
    StoreView view;
    for (const std::string& p : periods) {
        const Period period = *Period::parse(p);
        auto read_annexes = [&] {
            for (const auto& [category, annex] : {std::pair<const char*, const char*>{"_purchases", "_purchases"},
                                                 {"_consumer_sales", "_consumer_sales"}}) {
                TaxesAnnexesModel model(store.context(), period.year(), period.month(), store.business_id(),
                                        category, annex, std::nullopt,
                                        [](std::string_view key) { return std::string(key); });
                std::vector<std::string>& rows = view.annexes[p + annex];
                if (!model.get_documents(category))
                    continue;
                const auto loaded = model.load();
                EXPECT_TRUE(loaded) << loaded.message();
                if (!loaded)
                    continue;
                for (const AnnexRow& row : loaded->rows) {
                    std::string text;
                    for (const AnnexCell& cell : row)
                        text += AnnexCellUtils::text(cell) + "|";
                    rows.push_back(text);
                }
                std::sort(rows.begin(), rows.end());
            }
        };
        if (annexes_first)
            read_annexes();
        JsonReaderDteModel month(store.context(), period.year(), period.month(), store.business_id(),
                                 DteStoreFixture::documents());
        // The workspace's way: the month's envelopes, deciphered, as table rows.
        const std::vector<DteEnvelope> envelopes = month.get_envelopes();
        for (const DteTablePendingRow& row :
             DteTableModel::_documents_to_treeview_format(month.decrypt_envelopes(envelopes), "", p)) {
            std::string text;
            for (const std::string& value : row.row.display_values())
                text += value + "|";
            view.workspace[p].push_back(text);
        }
        std::sort(view.workspace[p].begin(), view.workspace[p].end());
        for (const Json& dte : month.get_documents())
            view.filed[dte["identificacion"]["codigoGeneracion"].get<std::string>()].push_back(p + " _default");
        for (const auto& info : DteCategory::ALL)
            for (const Json& dte : month.get_documents(std::string(info.table_name)))
                view.filed[dte["identificacion"]["codigoGeneracion"].get<std::string>()].push_back(
                    p + " " + std::string(info.table_name));
        month.close_db();
        if (!annexes_first)
            read_annexes();
        for (const DteTypeCode& type : DteTypeCode::all()) {
            JsonReaderDteTotalsModel totals(store.context(), period.year(), period.month(), store.business_id(),
                                            type.to_string());
            const std::optional<Json> m = totals.get_document_totals();
            const std::optional<Json> y = totals.get_document_totals_year();
            if (m || y)
                view.totals[p + " " + type.to_string()] =
                    (m ? m->dump() : std::string("-")) + " " + (y ? y->dump() : std::string("-"));
            totals.close_db();
        }
    }
    return view;
}

// The month records against the month's stored DTEs, type by type.
void expect_month_totals_follow_the_dtes(const DteStoreFixture& store, const Period& period)
{
    MemberSums sums;
    ASSERT_NO_FATAL_FAILURE(add_counted_members(store, period.year(), period.month(), sums));
    for (const DteTypeCode& type : DteTypeCode::all()) {
        JsonReaderDteTotalsModel totals(store.context(), period.year(), period.month(), store.business_id(),
                                        type.to_string());
        const std::optional<Json> record = totals.get_document_totals();
        totals.close_db();
        expect_record_follows(record, sums, type.to_string(), period.to_string());
    }
}

// Every journal and leftover of a folder tree.
std::vector<std::string> journals_in(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (StoreJournal::is_journal_name(entry.path().filename().string()))
            out.push_back(entry.path().filename().string());
    return out;
}

const std::vector<std::string> PERIODS = {"2025-02", "2025-03"};

}  // namespace

// Run by the test below in a child process: a synchronisation killed at the
// step named by MEROVAN_CHILD_KILL_AT, one line "ROW <status> <code>" per row.
TEST(JournalChild, DISABLED_SynchronizeUntilKilled)
{
    const auto model = test::child_model();
    if (!model)
        GTEST_SKIP();
    EnhancedDocumentStore::set_journal_hook(&kill_at_journal_step);
    if (std::string(std::getenv("MEROVAN_CHILD_KILL_AT")) == "fold-writing")
        AtomicFile::set_written_hook(&kill_while_folding);
    ImportJob job =
        model->synchronize_dtes_from_downloads(std::getenv("MEROVAN_CHILD_FOLDER"), "sales", BigInt(2345678u), "",
                                               std::nullopt, test::child_downloads(), false);
    ASSERT_TRUE(job.ok());
    for (const ImportJobItem& item : job.stream)
        if (item.kind == ImportJobItem::Kind::Row) {
            std::printf("ROW %s %s\n", std::string(item.row.status).c_str(), item.row.codigo_generacion.c_str());
            std::fflush(stdout);
        }
    std::_Exit(3);  // not reached: a hook kills the process first
}

// Killed at each step of a journal's life: every row the job handed on is
// stored, every stored DTE once (in "_default" and its category table of one
// period), the month totals agree with the month's DTEs; a leftover journal
// is folded by the first reader; and after a normal run and a resync the
// workspace, the annexes and the totals read as after a run never killed.
TEST(JournalCrash, AKillAtAnyJournalStepLosesNoStoredDteAndTheNextRunsReadAsACleanRun)
{
    test::TempDir downloads;
    const std::string folder = make_tree(downloads.path(), PERIODS, 120);
    DteStoreFixture clean;
    {
        auto model = test::make_model(clean);
        ImportJob job = sync(*model, clean, folder, downloads.path());
        ASSERT_TRUE(job.ok()) << job.error;
        EXPECT_EQ(test::drain(job.stream).statuses()["SUCCESS"], 240u);
        ImportJob resync = model->synchronize_dtes_from_downloads(folder, "sales", clean.business_id(), "resync",
                                                                  std::nullopt, downloads.path(), false);
        ASSERT_TRUE(resync.ok()) << resync.error;
        EXPECT_EQ(test::drain(resync.stream).statuses()["SUCCESS"], 240u);
    }
    const StoreView expected = view_store(clean, PERIODS);
    ASSERT_EQ(expected.filed.size(), 240u);

    for (const char* step : KILL_STEPS) {
        SCOPED_TRACE(step);
        EnhancedDocumentStore::clear_cache();
        PurchaseHistoryCache::instance().clear();
        DteStoreFixture store;
        const ChildRun child = run_child("JournalChild.DISABLED_SynchronizeUntilKilled", store, downloads.path(),
                                         folder, {std::string("MEROVAN_CHILD_KILL_AT=") + step});
        ASSERT_TRUE(child.killed) << "the child was not killed: " << child.status;
        auto forget_memory = [] {
            EnhancedDocumentStore::clear_cache();
            PurchaseHistoryCache::instance().clear();
        };
        forget_memory();
        EXPECT_FALSE(journals_in(store.dtes_folder()).empty()) << "the kill left no journal to fold";

        // What the kill left, read as the workspace reads it; again from the
        // same leftovers with the annexes reading first; and once more from
        // the files the first reads folded: the same rows each time.
        test::TempDir saved;
        fs::copy(store.data_path(), saved.path() / "data", fs::copy_options::recursive);
        const StoreView left = view_store(store, PERIODS);
        fs::remove_all(store.data_path());
        fs::copy(saved.path() / "data", store.data_path(), fs::copy_options::recursive);
        forget_memory();
        const StoreView left_by_annexes = view_store(store, PERIODS, true);
        forget_memory();
        const StoreView folded = view_store(store, PERIODS);
        EXPECT_EQ(left_by_annexes.workspace, left.workspace);
        EXPECT_EQ(left_by_annexes.annexes, left.annexes);
        EXPECT_EQ(folded.workspace, left.workspace);
        EXPECT_EQ(folded.annexes, left.annexes);
        EXPECT_EQ(folded.totals, left.totals);
        std::size_t handed_on = 0;
        for (const std::string& line : child.lines) {
            if (line.compare(0, 4, "ROW ") != 0)
                continue;  // the test framework's own lines
            const std::string code = line.substr(line.rfind(' ') + 1);
            ASSERT_EQ(line.compare(0, 12, "ROW SUCCESS "), 0) << line;
            ++handed_on;
            EXPECT_TRUE(left.filed.count(code)) << "a row was handed on for " << code << " but it is not stored";
        }
        EXPECT_GT(handed_on + left.filed.size(), 0u);
        for (const auto& [code, tables] : left.filed) {
            ASSERT_EQ(tables.size(), 2u) << code;
            EXPECT_EQ(tables[0].substr(0, 7), tables[1].substr(0, 7)) << code;
            EXPECT_EQ(expected.filed.at(code), tables) << code;
        }
        EXPECT_LE(left.filed.size(), handed_on + JsonReaderUserBusinessModel::DEFAULT_BATCH_SIZE)
            << "more than the batch in hand stored beyond the rows handed on";
        for (const std::string& p : PERIODS)
            expect_month_totals_follow_the_dtes(store, *Period::parse(p));
        for (const std::string& name : journals_in(store.dtes_folder()))
            EXPECT_EQ(name.find("dte-"), std::string::npos) << name << " stayed after its month was read";

        auto model = test::make_model(store);
        ImportJob rerun = sync(*model, store, folder, downloads.path());
        ASSERT_TRUE(rerun.ok()) << rerun.error;
        EXPECT_EQ(test::drain(rerun.stream).statuses()["SUCCESS"], 240u);
        ImportJob resync = model->synchronize_dtes_from_downloads(folder, "sales", store.business_id(), "resync",
                                                                  std::nullopt, downloads.path(), false);
        ASSERT_TRUE(resync.ok()) << resync.error;
        EXPECT_EQ(test::drain(resync.stream).statuses()["SUCCESS"], 240u);
        const StoreView after = view_store(store, PERIODS);
        EXPECT_EQ(after.filed, expected.filed);
        EXPECT_EQ(after.workspace, expected.workspace);
        EXPECT_EQ(after.annexes, expected.annexes);
        EXPECT_EQ(after.totals, expected.totals);
        expect_year_totals_follow_the_dtes(store, {"02", "03"});
        EXPECT_TRUE(journals_in(store.data_path()).empty());
    }
}
