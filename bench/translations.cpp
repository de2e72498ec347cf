// Catalogue look-ups on an unchanged file.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "merovan/models/catalogue/translations_model.h"
#include "bench/support/bench_require.h"

using namespace merovan;

static void BM_GetTranslation(benchmark::State& state)
{
    // Declared before the model, so the folder is removed only after the model is destroyed.
    QTemporaryDir dir;
    TranslationsModel model("es", false, dir.path().toStdString());
    bench::require(model.set_all_translations());
    const char* keys[] = {"password", "select_all", "generation_code", "issue_date", "cancel", "dte_protected_long"};
    std::size_t i = 0;
    for (auto _ : state) {
        // The 6 is the length of keys and must change with it; i = 7 reads keys[1], so the
        // look-ups take the keys in turn.
        auto text = model.get_translation(keys[i++ % 6]);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetTranslation);
