// Decoding, loading and validating one DTE file the way the readers of DTE
// files do: mark removal, decoding with the folder as hint, loading, the
// include flags of a user who accepts only signed and stamped production DTEs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/utils/base/build_info.h"

using namespace merovan;

namespace {

// Binary mode keeps the UTF-16 and Windows-1252 fixtures byte for byte as stored, with no line-end
// conversion before decoding. A file that cannot be opened raises no error here and comes back as
// an empty string.
std::string fixture(const std::string& name)
{
    std::ifstream in(std::filesystem::path(MEROVAN_SOURCE_DIR) / "tests/data/dte" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The content is in memory before the loop starts, so disk reads are not timed. A failed load or a
// refused document ends the case with its own message; the return is needed because SkipWithError
// does not leave the loop by itself, and it also passes over the counters below.
void run(benchmark::State& state, const std::string& content, const std::string& hint)
{
    DteCleanerModel model;
    for (auto _ : state) {
        auto loaded = model.load_content(content, hint);
        if (!loaded.ok) {
            state.SkipWithError(loaded.error.c_str());
            return;
        }
        auto verdict = DteCleanerModel::data_validator(loaded.object, false, false, false);
        benchmark::DoNotOptimize(verdict);
        if (!verdict.accepted) {
            state.SkipWithError(verdict.message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["bytes"] = static_cast<double>(content.size());
    // kIsRate divides the count by the measured time: 2,000 passes in 0.5 s show as 4,000 files/s.
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Utf8_6KB(benchmark::State& state)
{
    run(state, fixture("delivered/06_nota_debito.json"), "inbox/2025/03");
}

// Same bytes as the case above but with an empty hint, so the gap between the two is what the hint
// changes.
void BM_Utf8_6KB_NoHint(benchmark::State& state)
{
    run(state, fixture("delivered/06_nota_debito.json"), "");
}

void BM_Utf16LE_NoMark(benchmark::State& state)
{
    run(state, fixture("encodings/utf16le_no_bom.json"), "inbox/2025/03");
}

void BM_Utf16LE_NoMark_NoHint(benchmark::State& state)
{
    run(state, fixture("encodings/utf16le_no_bom.json"), "");
}

void BM_Windows1252(benchmark::State& state)
{
    run(state, fixture("encodings/windows1252.json"), "inbox/2025/03");
}

void BM_Windows1252_NoHint(benchmark::State& state)
{
    run(state, fixture("encodings/windows1252.json"), "");
}

}  // namespace

BENCHMARK(BM_Utf8_6KB);
BENCHMARK(BM_Utf8_6KB_NoHint);
BENCHMARK(BM_Utf16LE_NoMark);
BENCHMARK(BM_Utf16LE_NoMark_NoHint);
BENCHMARK(BM_Windows1252);
BENCHMARK(BM_Windows1252_NoHint);
