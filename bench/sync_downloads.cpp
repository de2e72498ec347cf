// Synchronisation of a download tree into a fresh store: two accounts, three
// months, 1,000 DTE files with their PDFs per account and month, enciphered as
// the mail download writes them, the key in memory. Reports files per second,
// the processor time of a run (user and system), and the resident memory
// after the first month, at the end, and once the document store's cache of
// parsed month files is let go. And how long a stop takes: the drop of a
// synchronisation's stream after its first row.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_program.h"
#include "bench/support/dte_bench_fixtures.h"
#include "bench/support/free_memory.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILES_PER_ACCOUNT_MONTH = 1000;

// Resident set size in KiB.
long rss_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// User and system CPU seconds of the process so far.
std::pair<double, double> cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A new folder for a tree or a store. With MEROVAN_BENCH_SYNC_OUT it is made
// there and stays when the program ends (as plain_python_sync.py's does with
// the same variable): on ext4 without a journal, an inode freed in the last
// seconds (in the last minutes once its table block is written again) is
// kept from reuse and every file made looks past each such inode, so a run
// that removed the thousands of files of the last one would pay for them.
std::unique_ptr<QTemporaryDir> work_folder()
{
    const char* out = std::getenv("MEROVAN_BENCH_SYNC_OUT");
    if (!out || !*out)
        return std::make_unique<QTemporaryDir>();
    auto dir = std::make_unique<QTemporaryDir>(QString::fromLocal8Bit(out) + QStringLiteral("/merovan-XXXXXX"));
    dir->setAutoRemove(false);
    return dir;
}

struct Tree {
    std::unique_ptr<QTemporaryDir> dir = work_folder();
    test::DownloadTree tree;

    fs::path location() const { return fs::path(dir->path().toStdString()) / "downloads"; }
};

std::unique_ptr<Tree> g_tree;

// Generated once, outside the measurement, and removed when the benchmarks end
// (kept under MEROVAN_BENCH_SYNC_OUT: work_folder).
Tree& download_tree()
{
    if (!g_tree) {
        g_tree = std::make_unique<Tree>();
        SecurityModel security;
        test::DownloadTreePlan plan;
        plan.download_location = g_tree->location();
        plan.accounts = {"compras@laespiga.example", "ventas@laespiga.example"};
        plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02"), *Period::parse("2025-03")};
        plan.files_per_account_month = FILES_PER_ACCOUNT_MONTH;
        g_tree->tree = test::generate_download_tree(plan, security);
    }
    return *g_tree;
}

// The stores the runs filled, removed when the benchmarks end: removing one
// is no part of a synchronisation, and on a file system without a journal
// every file made in the minutes after thousands were freed looks past
// each of them (ext4 keeps freed inodes from reuse for a while), so the
// next run, the larger months above all, would pay for the last one's
// removal.
std::vector<std::unique_ptr<QTemporaryDir>> g_filled;

// The mail download leaves its files durable: a synchronisation starts on a
// settled disk, not with the made tree (or the last run's store) still to be
// written back by its first file-system flush.
void settle_storage()
{
    ::sync();
}

const BigInt BUSINESS(2345678);

// The fixtures' business over a fresh data folder (the document store's
// cache emptied first), with the filters of a plain synchronisation.
std::unique_ptr<JsonReaderUserBusinessModel> business_model(const QTemporaryDir& data)
{
    EnhancedDocumentStore::clear_cache();
    ModelContext context;
    context.data_folder = data.path().toStdString();
    const Json filters = {{"include_test_environment", 0},
                          {"include_unsigned", 0},
                          {"include_without_reception_stamp", 0},
                          {"export_decrypted_downloads", 0}};
    BusinessDocumentMap documents;
    documents.add(test::FIXTURE_NRC, std::string(BusinessDocumentMap::TYPE_NRC));
    documents.add(test::FIXTURE_NIT, std::string(BusinessDocumentMap::TYPE_NIT));
    return std::make_unique<JsonReaderUserBusinessModel>(
        context, [](std::string_view) { return std::string(); }, filters, BUSINESS, documents);
}

// A purchases synchronisation of one account folder.
ImportJob synchronize(JsonReaderUserBusinessModel& model, const std::string& folder, const fs::path& location)
{
    return model.synchronize_dtes_from_downloads(folder, "purchases", BUSINESS, "", std::nullopt, location, true);
}

// Synchronises every account folder of the tree, calling on_row for each
// row; false, with the run marked failed, when a job does not start.
template <typename OnRow>
bool synchronize_every_account(benchmark::State& state, JsonReaderUserBusinessModel& model, const Tree& tree,
                               const fs::path& location, OnRow&& on_row)
{
    for (const auto& [address, folder] : tree.tree.account_folders) {
        ImportJob job = synchronize(model, folder, location);
        if (!job.ok()) {
            state.SkipWithError(job.error.c_str());
            return false;
        }
        for (ImportJobItem& item : job.stream)
            if (item.kind == ImportJobItem::Kind::Row)
                on_row();
    }
    return true;
}

void BM_SynchronizeDownloadTree(benchmark::State& state)
{
    Tree& tree = download_tree();
    const fs::path location = tree.location();
    std::size_t files = 0;
    long rss_after_first_month = 0, rss_end = 0, rss_without_store_cache = 0;
    double user_cpu = 0, system_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto data = work_folder();
        auto model = business_model(*data);
        settle_storage();
        state.ResumeTiming();

        const auto [user_before, system_before] = cpu_seconds();
        std::size_t rows = 0;
        const bool started = synchronize_every_account(state, *model, tree, location, [&] {
            if (++rows == FILES_PER_ACCOUNT_MONTH)
                rss_after_first_month = rss_kib();
        });
        if (!started)
            return;
        rss_end = rss_kib();
        const auto [user_after, system_after] = cpu_seconds();
        user_cpu += user_after - user_before;
        system_cpu += system_after - system_before;
        files += rows;
        state.PauseTiming();
        model.reset();
        // What stays once the document store's cache of parsed month files
        // (bounded by its own budget) lets go: the job itself keeps nothing.
        EnhancedDocumentStore::clear_cache();
        bench::release_free_memory();
        rss_without_store_cache = rss_kib();
        g_filled.push_back(std::move(data));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(files));
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
    state.counters["user_cpu_s"] = user_cpu / static_cast<double>(state.iterations());
    state.counters["system_cpu_s"] = system_cpu / static_cast<double>(state.iterations());
    state.counters["rss_first_month_MiB"] = static_cast<double>(rss_after_first_month) / 1024.0;
    state.counters["rss_end_MiB"] = static_cast<double>(rss_end) / 1024.0;
    state.counters["rss_after_store_cache_MiB"] = static_cast<double>(rss_without_store_cache) / 1024.0;
}
BENCHMARK(BM_SynchronizeDownloadTree)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Bytes this process has had written to the storage so far, and the bytes
// it handed to write calls (/proc/self/io: write_bytes, wchar).
std::pair<double, double> bytes_written()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0, storage = 0, calls = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:")
            storage = value;
        else if (key == "wchar:")
            calls = value;
    }
    return {storage, calls};
}

// One account's month of N DTE files, each size's tree made once.
Tree& month_tree(std::size_t files)
{
    static std::map<std::size_t, std::unique_ptr<Tree>> trees;
    auto& tree = trees[files];
    if (!tree) {
        tree = std::make_unique<Tree>();
        test::DownloadTreePlan plan;
        plan.download_location = tree->location();
        plan.accounts = {"compras@laespiga.example"};
        plan.months = {*Period::parse("2025-03")};
        plan.files_per_account_month = files;
        plan.seed = files;
        tree->tree = test::generate_download_tree(plan, SecurityModel());
    }
    return *tree;
}

// How the synchronisation grows with the month: one month of N DTEs into a
// fresh store, with the bytes written to the storage (and handed to write
// calls) per DTE; a month file rewritten per batch makes both grow with N.
void BM_SynchronizeOneMonth(benchmark::State& state)
{
    const std::size_t files = static_cast<std::size_t>(state.range(0));
    Tree& tree = month_tree(files);
    const fs::path location = tree.location();
    double storage_bytes = 0, call_bytes = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto data = work_folder();
        auto model = business_model(*data);
        settle_storage();
        const auto [storage_before, calls_before] = bytes_written();
        state.ResumeTiming();
        if (!synchronize_every_account(state, *model, tree, location, [&] { ++rows; }))
            return;
        state.PauseTiming();
        model.reset();
        const auto [storage_after, calls_after] = bytes_written();
        storage_bytes += storage_after - storage_before;
        call_bytes += calls_after - calls_before;
        EnhancedDocumentStore::clear_cache();
        g_filled.push_back(std::move(data));
        state.ResumeTiming();
    }
    const double dtes = static_cast<double>(files) * static_cast<double>(state.iterations());
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["storage_bytes_per_dte"] = storage_bytes / dtes;
    state.counters["written_bytes_per_dte"] = call_bytes / dtes;
}
BENCHMARK(BM_SynchronizeOneMonth)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The stop rule: a reader that stops after the first row of a month of
// 1,000 DTEs; the DTEs stored beyond the rows it saw (at most the batch in
// hand) and how long the stop takes.
void BM_StopAfterTheFirstRow(benchmark::State& state)
{
    Tree& tree = month_tree(1000);
    const fs::path location = tree.location();
    double beyond = 0, worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto data = work_folder();
        EnhancedDocumentStore::clear_cache();
        ModelContext context;
        context.data_folder = data->path().toStdString();
        auto model = business_model(*data);
        settle_storage();
        state.ResumeTiming();
        std::size_t seen = 0;
        {
            const auto& folder = tree.tree.account_folders.begin()->second;
            ImportJob job = synchronize(*model, folder, location);
            for (ImportJobItem& item : job.stream)
                if (item.kind == ImportJobItem::Kind::Row && ++seen == 1)
                    break;
        }  // the stream dropped: the job stops here
        state.PauseTiming();
        model.reset();
        EnhancedDocumentStore::clear_cache();
        JsonReaderDteModel month(context, "2025", "03", BUSINESS);
        const double stored = static_cast<double>(month.count_documents());
        month.close_db();
        beyond += stored - static_cast<double>(seen);
        worst = std::max(worst, stored - static_cast<double>(seen));
        data.reset();
        state.ResumeTiming();
    }
    state.counters["stored_beyond_rows_seen"] = beyond / static_cast<double>(state.iterations());
    state.counters["worst_stored_beyond_rows_seen"] = worst;
}
BENCHMARK(BM_StopAfterTheFirstRow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The tree is made before the runs, so no run reports its making.
void set_up()
{
    bench::DteBenchFixtures::use_random_key();
    download_tree();
}

}  // namespace

const bench::BenchProgram program({.before = set_up, .after = [] {
                                         g_filled.clear();
                                         g_tree.reset();
                                     }});
