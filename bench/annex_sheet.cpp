// The annex sheet without a window, at 5,000 purchase rows: putting the rows
// in (configuration, read-only rule, dates, annex numbers), the edit pass of
// a paste of 1,000 x 5 amounts with its totals, and the checks of a CSV export.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/annex_bench_rows.h"
#include "merovan/models/annex/annex_export_pipeline.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/models/annex/sheet_model.h"

using namespace merovan;

namespace {

constexpr int kRows = 5000;
// Rows ready for export: every classification chosen.
constexpr auto kClassified = bench::AnnexBenchRows::Classified::fully;

SheetModel make_sheet()
{
    return SheetModel("_purchases", "_purchases", AnnexKindTable::find_side("_purchases", "_purchases")->headers);
}

class SilentPrompts : public AnnexExportPrompts {
public:
    bool ask(const std::string&, const std::string&) override { return true; }
    void error(const std::string&, const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
};

void BM_SheetApplyRows(benchmark::State& state)
{
    const AnnexRows rows = bench::AnnexBenchRows::purchases(kRows, kClassified);
    SheetModel sheet = make_sheet();
    for (auto _ : state) {
        state.PauseTiming();
        AnnexRows copy = rows;
        state.ResumeTiming();
        sheet.apply_sheet_data(std::move(copy));
        benchmark::DoNotOptimize(sheet.row_count());
    }
}
BENCHMARK(BM_SheetApplyRows)->Unit(benchmark::kMillisecond);

// What a paste of 1,000 rows x 5 amount columns (G to K) costs the sheet:
// the edit hook per cell, the writes and the pass with 1,000 totals.
void BM_SheetPastePass(benchmark::State& state)
{
    SheetModel sheet = make_sheet();
    sheet.apply_sheet_data(bench::AnnexBenchRows::purchases(kRows, kClassified));
    int round = 0;
    for (auto _ : state) {
        SheetEdits edits;
        for (int r = 0; r < 1000; ++r)
            for (int c = 6; c <= 10; ++c) {
                const auto coerced = sheet.coerce_edit(r, c, std::to_string(round + r + c) + ".25");
                sheet.set_cell(r, c, *coerced.value);
                edits[{r, c}] = sheet.cell(r, c);
            }
        const auto result = sheet.validate_edits(edits);
        benchmark::DoNotOptimize(result.recalculated_rows.size());
        ++round;
    }
}
BENCHMARK(BM_SheetPastePass)->Unit(benchmark::kMillisecond);

void BM_ExportValidation(benchmark::State& state, const char* file_type)
{
    SheetModel sheet = make_sheet();
    sheet.apply_sheet_data(bench::AnnexBenchRows::purchases(kRows, kClassified));
    SilentPrompts prompts;
    const TextLookup texts = [](std::string_view key) { return std::string(key); };
    for (auto _ : state) {
        AnnexExportPipeline pipeline(sheet, texts, prompts);
        const auto rows = pipeline.generate_rows(file_type);
        if (!rows || rows->size() != static_cast<std::size_t>(kRows))
            state.SkipWithError("the rows did not pass");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK_CAPTURE(BM_ExportValidation, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportValidation, xlsx, "xlsx")->Unit(benchmark::kMillisecond);

}  // namespace
