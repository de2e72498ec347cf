// A job stopped by its reader, and a synchronisation killed between the
// write of a month file and the write of its year totals.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/utils/base/dte_type_code.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/import/import_support.h"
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
    // The batch in hand and the one read ahead, of 1,000 files.
    const std::set<std::string> read = opens.json_files();
    EXPECT_GE(read.size(), BATCH);
    EXPECT_LE(read.size(), 2 * BATCH) << "a batch begun after the stop";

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

// Kills the process right after the second replacement of a month file,
// before the year totals of that batch are written.
void kill_after_second_month_write(const fs::path& path)
{
    static std::atomic<int> month_writes{0};
    if (JsonReaderDteModel::is_month_file_name(path.filename().string()) && ++month_writes == 2)
        ::raise(SIGKILL);
}

// The year records against the stored DTEs: per type, each member of the
// year record is the sum of that member over the year's stored DTEs.
void expect_year_totals_follow_the_dtes(const DteStoreFixture& store, const std::vector<std::string>& months)
{
    std::map<std::string, std::map<std::string, double>> sums;  // type -> member -> sum
    for (const std::string& month : months) {
        JsonReaderDteModel store_month(store.context(), "2025", month, store.business_id(),
                                       DteStoreFixture::documents());
        for (const Json& dte : store_month.get_documents()) {
            const Json* summary = JsonReaderDteTotalsModel::get_resumen(dte);
            ASSERT_TRUE(summary);
            auto& type_sums = sums[dte["identificacion"]["tipoDte"].get<std::string>()];
            const Json counted = JsonReaderDteTotalsModel::counted_members(*summary);
            for (const auto& [k, v] : counted.items())
                type_sums[k] += v.get<double>();
        }
        store_month.close_db();
    }
    ASSERT_FALSE(sums.empty());
    for (const DteTypeCode& type : DteTypeCode::all()) {
        JsonReaderDteTotalsModel totals(store.context(), "2025", months.front(), store.business_id(),
                                        type.to_string());
        const std::optional<Json> year = totals.get_document_totals_year();
        const auto it = sums.find(type.to_string());
        if (it == sums.end()) {
            EXPECT_FALSE(year) << type.to_string();
            continue;
        }
        ASSERT_TRUE(year) << type.to_string();
        for (const auto& [k, v] : year->items())
            EXPECT_NEAR(v.get<double>(), it->second[k], 0.011) << type.to_string() << " " << k;
        totals.close_db();
    }
}

}  // namespace

// Run by the test below in a child process.
TEST(YearTotalsChild, DISABLED_SynchronizeUntilKilled)
{
    const char* data = std::getenv("MEROVAN_CHILD_DATA");
    if (!data)
        GTEST_SKIP();
    KeyProvider::set_default_provider(std::make_shared<InMemoryKeyProvider>(std::getenv("MEROVAN_CHILD_KEY")));
    EnhancedDocumentStore::clear_cache();
    ModelContext context;
    context.data_folder = fs::path(data);
    JsonReaderUserBusinessModel model(
        context, [](std::string_view) { return std::string(); }, Json::object(), BigInt(2345678u),
        DteStoreFixture::documents());
    AtomicFile::set_replaced_hook(&kill_after_second_month_write);
    ImportJob job = model.synchronize_dtes_from_downloads(std::getenv("MEROVAN_CHILD_FOLDER"), "sales",
                                                          BigInt(2345678u), "", std::nullopt,
                                                          std::getenv("MEROVAN_CHILD_DOWNLOADS"), false);
    ASSERT_TRUE(job.ok());
    for (const ImportJobItem& item : job.stream)
        (void)item;
    std::_Exit(3);  // not reached: the hook kills the process first
}

// A synchronisation killed after a month file took a batch and before the
// year totals did: the next run finds the year out of step with its months
// and recomputes it, so the year agrees with the stored DTEs.
TEST(YearTotals, AKillBetweenTheMonthAndYearWritesIsRepairedByTheNextRun)
{
    test::TempDir downloads;
    const std::vector<std::string> months = {"02", "03"};
    const std::string folder = make_tree(downloads.path(), {"2025-02", "2025-03"}, 120);
    DteStoreFixture store;

    // A plain fork, as in the real-scale kill test: the thread sanitizer
    // cannot follow QProcess's vfork.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    env_texts.push_back("MEROVAN_CHILD_DATA=" + store.data_path().string());
    env_texts.push_back("MEROVAN_CHILD_DOWNLOADS=" + downloads.path().string());
    env_texts.push_back("MEROVAN_CHILD_KEY=" + KeyProvider::default_provider()->cached_secret().secret);
    env_texts.push_back("MEROVAN_CHILD_FOLDER=" + folder);
    std::vector<std::string> arg_texts = {QCoreApplication::applicationFilePath().toStdString(),
                                          "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=YearTotalsChild.DISABLED_SynchronizeUntilKilled"};
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (std::string& text : texts)
            out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> envp = pointers(env_texts), argv = pointers(arg_texts);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;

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
