// Store-file costs against plain nlohmann: a table of encrypted envelopes
// written by one batch upsert and read back.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <random>

#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "bench/support/bench_require.h"

using namespace merovan;

namespace {

std::string base64_noise(std::size_t bytes, std::mt19937_64& rng)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Every started group of 3 bytes takes 4 characters: 6,172 bytes make 2,058 groups and so
    // 8,232 characters. No padding signs are written, even where real Base64 would end in them.
    std::string s((bytes + 2) / 3 * 4, 'A');
    for (auto& c : s)
        c = alphabet[rng() % 64];
    return s;
}

// An envelope of a 6 KB DTE: about 8 KB of Base64.
std::vector<BatchDocument> envelopes(int n)
{
    // The fixed seed gives the same documents on every call and run, while the envelopes of one
    // call differ from each other.
    std::mt19937_64 rng(42);
    std::vector<BatchDocument> docs;
    docs.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Json env = {{"version", "1.0"},
                    {"method", "AES-256-GCM"},
                    {"encrypted_at", "2026-03-01T14:05:09.123456"},
                    {"data", base64_noise(6 * 1024 + 28, rng)}};
        // The ids are distinct and 18 digits long; with 5,000 documents the last is
        // 100000000039587081.
        docs.push_back(
            {std::to_string(100000000000000000ull + static_cast<unsigned long long>(i) * 7919), std::move(env)});
    }
    return docs;
}

void BM_NlohmannParseAndDump(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "month.json";
    bench::require(EnhancedDocumentStore(path).table().upsert_multiple(envelopes(static_cast<int>(state.range(0)))));
    // The file is read once, before the loop, so the baseline times only parsing and dumping in
    // memory.
    const std::string text = *AtomicFile::read(path);
    for (auto _ : state) {
        auto j = nlohmann::ordered_json::parse(text);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// One batch upsert of every document into a fresh file, then a full read back.
void BM_UpsertMultipleAndReadBack(benchmark::State& state)
{
    const auto docs = envelopes(static_cast<int>(state.range(0)));
    const bool cold_read = state.range(1) != 0;
    QTemporaryDir dir;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The upsert consumes its batch, so each round gets a copy, made while the clock is
        // stopped.
        auto batch = docs;
        // A new name each round means that the upsert starts without a file and finds nothing
        // cached for its path.
        const auto path =
            std::filesystem::path(dir.path().toStdString()) / ("month" + std::to_string(round++) + ".json");
        EnhancedDocumentStore store(path);
        state.ResumeTiming();
        bench::require(store.table().upsert_multiple(std::move(batch)));
        // Drops what the upsert left in memory, so that all() has to go back to the file; the
        // clearing itself is timed too.
        if (cold_read)
            EnhancedDocumentStore::clear_cache();
        auto all = store.table().all();
        benchmark::DoNotOptimize(all.data());
        state.PauseTiming();
        // Keeps one month on the disk at a time, as 20,000 envelopes hold about 165 MB of Base64
        // alone.
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A month growing by import batches of 50: each batch must cost what it writes.
void BM_BatchOf50IntoGrowingFile(benchmark::State& state)
{
    // The 50 extra documents form the batch: for 1,000, the first 1,000 of 1,050 are stored
    // beforehand and the last 50 are kept back.
    const auto docs = envelopes(static_cast<int>(state.range(0)) + 50);
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "month.json";
    EnhancedDocumentStore store(path);
    bench::require(store.table().upsert_multiple(std::vector<BatchDocument>(docs.begin(), docs.end() - 50)));
    std::vector<BatchDocument> batch(docs.end() - 50, docs.end());
    for (auto _ : state) {
        // The batch is passed as a copy and stays usable. Its ids are the same each time, so the
        // first upsert adds 50 documents and later ones replace them.
        bench::require(store.table().upsert_multiple(batch));
    }
    state.SetItemsProcessed(state.iterations() * 50);
}

}  // namespace

BENCHMARK(BM_NlohmannParseAndDump)->Arg(5000)->Unit(benchmark::kMillisecond);
// The second argument is the kind of read: 0 leaves the store's cache as the upsert left it, 1
// clears it first.
BENCHMARK(BM_UpsertMultipleAndReadBack)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({1000, 0})
    ->Args({20000, 0})
    ->Args({1000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOf50IntoGrowingFile)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
