// Synchronisation of a download tree into a fresh store: two accounts, three
// months, 1,000 DTE files with their PDFs per account and month, enciphered as
// the mail download writes them, the key in memory. Reports files per second,
// the processor time of a run (user and system), and the resident memory
// after the first month, at the end, and once the document store's cache of
// parsed month files is let go. And how long a stop takes: the drop of a
// synchronisation's stream after its first row.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/support/dte_bench_fixtures.h"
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

struct Tree {
    QTemporaryDir dir;
    test::DownloadTree tree;
};

std::unique_ptr<Tree> g_tree;

// Generated once, outside the measurement, and removed when the benchmarks end.
Tree& download_tree()
{
    if (!g_tree) {
        g_tree = std::make_unique<Tree>();
        SecurityModel security;
        test::DownloadTreePlan plan;
        plan.download_location = fs::path(g_tree->dir.path().toStdString()) / "downloads";
        plan.accounts = {"compras@laespiga.example", "ventas@laespiga.example"};
        plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02"), *Period::parse("2025-03")};
        plan.files_per_account_month = FILES_PER_ACCOUNT_MONTH;
        g_tree->tree = test::generate_download_tree(plan, security);
    }
    return *g_tree;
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

void BM_SynchronizeDownloadTree(benchmark::State& state)
{
    Tree& tree = download_tree();
    const fs::path location = fs::path(tree.dir.path().toStdString()) / "downloads";
    std::size_t files = 0;
    long rss_after_first_month = 0, rss_end = 0, rss_without_store_cache = 0;
    double user_cpu = 0, system_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made and removed while the clock is paused: removing the filled
        // store is no part of the synchronisation.
        auto data = std::make_unique<QTemporaryDir>();
        auto model = business_model(*data);
        state.ResumeTiming();

        const auto [user_before, system_before] = cpu_seconds();
        std::size_t rows = 0;
        for (const auto& [address, folder] : tree.tree.account_folders) {
            ImportJob job =
                model->synchronize_dtes_from_downloads(folder, "purchases", BUSINESS, "", std::nullopt, location, true);
            if (!job.ok()) {
                state.SkipWithError(job.error.c_str());
                return;
            }
            for (ImportJobItem& item : job.stream) {
                if (item.kind != ImportJobItem::Kind::Row)
                    continue;
                if (++rows == FILES_PER_ACCOUNT_MONTH)
                    rss_after_first_month = rss_kib();
            }
        }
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
        malloc_trim(0);
        rss_without_store_cache = rss_kib();
        data.reset();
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

// A reader that stops after the first row of one account's synchronisation:
// the time to drop the stream (the batch being read ahead stops after the
// file in hand, and its worker is joined) and the time to the first row.
void BM_DropTheSynchronisationAfterItsFirstRow(benchmark::State& state)
{
    Tree& tree = download_tree();
    const fs::path location = fs::path(tree.dir.path().toStdString()) / "downloads";
    const std::string folder = tree.tree.account_folders.begin()->second;
    double first_row_s = 0;
    for (auto _ : state) {
        auto data = std::make_unique<QTemporaryDir>();
        auto model = business_model(*data);
        const auto started = std::chrono::steady_clock::now();
        ImportJob job =
            model->synchronize_dtes_from_downloads(folder, "purchases", BUSINESS, "", std::nullopt, location, true);
        if (!job.ok()) {
            state.SkipWithError(job.error.c_str());
            return;
        }
        for (ImportJobItem& item : job.stream)
            if (item.kind == ImportJobItem::Kind::Row)
                break;
        const auto stop = std::chrono::steady_clock::now();
        job.stream = ImportJobStream();
        const auto dropped = std::chrono::steady_clock::now();
        first_row_s += std::chrono::duration<double>(stop - started).count();
        state.SetIterationTime(std::chrono::duration<double>(dropped - stop).count());
    }
    state.counters["first_row_s"] = first_row_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DropTheSynchronisationAfterItsFirstRow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::DteBenchFixtures::use_random_key();
    benchmark::Initialize(&argc, argv);
    download_tree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_tree.reset();
    return 0;
}
