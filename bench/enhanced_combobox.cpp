// The suggestion combobox over the 770 economic activities: what runs when
// the typing pause ends (ranking, filling the list, showing it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

#include "bench/support/bench_program.h"
#include "merovan/models/catalogue/catalogos.h"
#include "merovan/session.h"
#include "merovan/views/widgets/enhanced_combobox.h"

using namespace merovan;

namespace {

// Lengths are passed explicitly, so the conversion does not rely on a terminating zero after the
// code or the description.
EnhancedCombobox::Mapping activities()
{
    EnhancedCombobox::Mapping out;
    for (const auto& a : Catalogos::ACTIVIDAD_ECONOMICA)
        out.emplace_back(QString::fromUtf8(a.code.data(), static_cast<qsizetype>(a.code.size())),
                         QString::fromUtf8(a.description.data(), static_cast<qsizetype>(a.description.size())));
    return out;
}

void BM_ComboboxSearchEnds(benchmark::State& state, const char* query)
{
    QWidget window;
    // The window is the parent and deletes the box when it goes out of scope.
    auto* box = new EnhancedCombobox(&window);
    box->set_items(activities());
    window.resize(700, 300);
    window.show();
    // Handles the events of the first showing now, so they do not fall into the first timed pass.
    QApplication::processEvents();
    const QString text = QString::fromUtf8(query);
    for (auto _ : state) {
        // Called directly, so no typing pause enters the figure. The event round that follows is
        // timed too, to count work the search leaves to the event loop.
        box->_run_search(text);
        QApplication::processEvents();
        benchmark::DoNotOptimize(box->shown_suggestions().size());
        // Clearing the box and handling its events happen between searches and must stay off the
        // clock.
        state.PauseTiming();
        box->clear();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(box->items.size());
}
BENCHMARK_CAPTURE(BM_ComboboxSearchEnds, code_prefix, "011")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComboboxSearchEnds, one_word, "cultivo")->Unit(benchmark::kMillisecond);
// The misspelt first word is intended: it makes the search work on a word that is not written as
// in correct Spanish.
BENCHMARK_CAPTURE(BM_ComboboxSearchEnds, words_with_typo, "fabricasion de muebles")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComboboxSearchEnds, phrase, "venta al por menor de productos")->Unit(benchmark::kMillisecond);

// The box has no window and no events are run, so this times set_items alone; from the second pass
// on it replaces an equal list.
void BM_ComboboxSetItems(benchmark::State& state)
{
    EnhancedCombobox box;
    const auto items = activities();
    for (auto _ : state)
        box.set_items(items);
}
BENCHMARK(BM_ComboboxSetItems)->Unit(benchmark::kMillisecond);

std::unique_ptr<QTemporaryDir> data_dir;

// The folder must exist before the session is pointed at it, and it stays until the after hook
// resets data_dir, which removes it from disk.
void set_up()
{
    data_dir = std::make_unique<QTemporaryDir>();
    Session::reset_for_tests(data_dir->path());
}

}  // namespace

const bench::BenchProgram program({.before = set_up, .after = [] { data_dir.reset(); }});
