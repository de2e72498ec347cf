// The DTE store as the import and the workspace use it: batches of 50
// purchases over three months with totals and history, the load of a
// month with every document deciphered, and how both scale with the size
// of a month.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "bench/support/bench_program.h"
#include "bench/support/bench_business.h"
#include "bench/support/bench_require.h"
#include "bench/support/dte_bench_fixtures.h"
#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/store/enhanced_document_store.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

constexpr int kBatch = 50;

// 0: the DTE body as issued (about 2.9 KB of compact JSON);
// 1: as delivered, with signature and stamp (about 7.2 KB).
Json fixture(int kind)
{
    return bench::DteBenchFixtures::read(kind == 0 ? "issued/03_credito_fiscal.json"
                                                   : "delivered/03_credito_fiscal.json");
}

std::string code_for(int n)
{
    return bench::DteBenchFixtures::generation_code(0x20000000u, n);
}

// n purchases of the business over `months` months: taken in turn
// (interleaved, so every batch touches every month) or one month after the other.
std::vector<DteControllerBatchItem> purchases(int n, int kind, int months, bool interleaved = true)
{
    const Json base = fixture(kind);
    std::vector<DteControllerBatchItem> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        DteControllerBatchItem item;
        item.document = base;
        item.codigo_generacion = code_for(i);
        item.document["identificacion"]["codigoGeneracion"] = item.codigo_generacion;
        char date[32];
        const int month = interleaved ? i % months : i * months / n;
        std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + month, 1 + i % 28);
        item.document["identificacion"]["fecEmi"] = date;
        item.tipo_dte = "03";
        items.push_back(std::move(item));
    }
    return items;
}

// A data folder with the business of the fixtures registered.
class Store {
public:
    Store()
    {
        data_ = fs::path(dir_.path().toStdString()) / "data";
        bench::BenchBusiness::register_in(context_, data_);
    }
    std::unique_ptr<JsonReaderDteController> controller() const
    {
        return std::make_unique<JsonReaderDteController>(context_, BigInt(2345678u),
                                                         [](std::string_view k) { return std::string(k); });
    }
    void insert(std::vector<DteControllerBatchItem> items) const
    {
        auto c = controller();
        for (std::size_t at = 0; at < items.size(); at += kBatch) {
            std::vector<DteControllerBatchItem> batch(
                std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at)),
                std::make_move_iterator(items.begin() +
                                        static_cast<std::ptrdiff_t>(std::min(items.size(), at + kBatch))));
            bench::require(c->insert_batch(batch));
        }
    }
    std::uintmax_t month_file_size(const char* month) const
    {
        return fs::file_size(data_ / "2345678" / "DTES" / "2025" / (std::string("dte-2025-") + month + ".json"));
    }

private:
    QTemporaryDir dir_;
    fs::path data_;
    merovan::ModelContext context_;
};

// The import's work: 5,000 purchases over three months in batches of 50,
// classified through the business record, with totals and history.
void BM_InsertBatches(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const auto all = purchases(n, kind, 3, state.range(2) != 0);
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>();
        auto items = all;
        state.ResumeTiming();
        store->insert(std::move(items));
        state.PauseTiming();
        bytes = store->month_file_size("01");
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["month_file_MB"] = static_cast<double>(bytes) / 1e6;
}

// The workspace's load of one month: every DTE deciphered, with the year's
// totals. Warm: the parsed file is in memory; cold: it is read and parsed.
void BM_LoadMonth(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const bool cold = state.range(2) != 0;
    Store store;
    store.insert(purchases(n, kind, 1));
    auto controller = store.controller();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            EnhancedDocumentStore::clear_cache();
            state.ResumeTiming();
        }
        auto loaded = controller->load("2025", "01", std::string(), false);
        if (loaded.dtes.size() != static_cast<std::size_t>(n))
            state.SkipWithError("not every DTE was loaded");
        benchmark::DoNotOptimize(loaded.dtes.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// One more import batch of 50 into a month that already holds n DTEs.
void BM_BatchIntoMonthOf(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    Store store;
    auto all = purchases(n + kBatch, kind, 1);
    std::vector<DteControllerBatchItem> last(all.end() - kBatch, all.end());
    all.resize(static_cast<std::size_t>(n));
    store.insert(std::move(all));
    auto controller = store.controller();
    for (auto _ : state) {
        auto batch = last;
        const auto outcome = controller->insert_batch(batch);
        if (!outcome.ok || outcome.message.find(" 50 processed") == std::string::npos)
            state.SkipWithError(outcome.message.c_str());
    }
    state.counters["month_file_MB"] = static_cast<double>(store.month_file_size("01")) / 1e6;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Args: DTEs, fixture (0 issued, 1 delivered), months interleaved (1) or in turn (0).
BENCHMARK(BM_InsertBatches)
    ->Args({5000, 0, 1})
    ->Args({5000, 1, 1})
    ->Args({5000, 0, 0})
    ->Args({5000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_LoadMonth)
    ->Args({5000, 0, 0})
    ->Args({5000, 1, 0})
    ->Args({5000, 1, 1})
    ->Args({1000, 1, 1})
    ->Args({4000, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchIntoMonthOf)->Args({1000, 1})->Args({4000, 1})->Unit(benchmark::kMillisecond);

const bench::BenchProgram program({.before = [] { bench::DteBenchFixtures::use_random_key(); }});
