// Building the table row of a stored DTE (deciphered and parsed), as the
// workspace does for every DTE of the shown period and category.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/dte/search_cache.h"
#include "merovan/utils/base/build_info.h"

using namespace merovan;

namespace {

Json stored_dte(const std::string& name)
{
    std::ifstream in(std::filesystem::path(MEROVAN_SOURCE_DIR) / "tests/data/dte" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Json dte = *JsonUtils::parse(ss.str());
    // Sets the whole _merovan object at once, replacing one already in the fixture, so the period,
    // date source and status are the same for each document built here.
    dte["_merovan"] = Json{
        {"current_period", "2025-03"},
        {"date_source", "DTE"},
        {"mh_status",
         {{"status", "success"}, {"details", "Transmitido Satisfactoriamente"}, {"extended_details", "RECIBIDO"}}}};
    return dte;
}

// The document is parsed and completed before the loop, so a pass covers building and destroying
// the row, not reading JSON.
void BM_PurchaseRow(benchmark::State& state)
{
    const Json dte = stored_dte("delivered/03_credito_fiscal.json");
    for (auto _ : state) {
        auto row = DteTableRow::build(dte, "_purchases");
        benchmark::DoNotOptimize(row);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both the fixture and the category differ from the purchase case, so a gap between the two rates
// cannot be put down to the category alone.
void BM_SalesRow(benchmark::State& state)
{
    const Json dte = stored_dte("delivered/01_factura.json");
    for (auto _ : state) {
        auto row = DteTableRow::build(dte, "_consumer_sales");
        benchmark::DoNotOptimize(row);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The row plus its search text, as the table does when it shows a row.
void BM_PurchaseRowWithSearchText(benchmark::State& state)
{
    const Json dte = stored_dte("delivered/03_credito_fiscal.json");
    // One cache serves the whole run and gets the same generation code in each pass, so only the
    // first pass brings it a new key.
    SearchCache cache;
    for (auto _ : state) {
        auto row = DteTableRow::build(dte, "_purchases");
        cache.cache_row_values(row->text(COL_GENERATION_CODE), row->display_values());
    }
    // Read against BM_PurchaseRow: 50,000 rows/s there and 40,000 here would mean 20 and 25
    // microseconds a row, so 5 for the search text.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PurchaseRow);
BENCHMARK(BM_SalesRow);
BENCHMARK(BM_PurchaseRowWithSearchText);
