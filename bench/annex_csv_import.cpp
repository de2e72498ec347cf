// The annex CSV import of large purchase files (10 MB and 50 MB, the
// editor's own 21-column export): the peak memory it takes to read the file
// into rows, and to read it and combine it with a sheet of 5,000 rows. Each
// run happens in a child process of its own, so its peak resident set
// (getrusage, ru_maxrss) belongs to that run alone; the counters give it as
// growth over the child's size at its start, in MB and as a multiple of the
// file's size, beside the rows kept.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/annex_bench_rows.h"
#include "bench/support/free_memory.h"
#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/annex_file_writer.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/models/annex/sheet_model.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

SheetModel purchases_sheet()
{
    return SheetModel("_purchases", "_purchases", AnnexKindTable::find_side("_purchases", "_purchases")->headers);
}

// A purchases file as the editor exports it: 21 columns, codes in the
// drop-down columns, distinct documents from 400 suppliers.
fs::path write_purchases_csv(const fs::path& folder, std::size_t target_bytes)
{
    const fs::path path = folder / ("F07_COMPRAS_" + std::to_string(target_bytes >> 20) + "MB.csv");
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    char code[40];
    for (std::size_t i = 0; written < target_bytes; ++i) {
        std::snprintf(code, sizeof code, "%016llX%016llX", static_cast<unsigned long long>(i) * 11400714819323198485ull,
                      static_cast<unsigned long long>(i));
        const std::string supplier = std::to_string(i % 400);
        const std::string amount = std::to_string(100 + i % 9000) + "." + std::to_string(10 + i % 90);
        std::string line = std::to_string(1 + i % 28) + "/03/2025;4;03;" + code + ";" +
                           std::to_string(1000000 + i % 400) + ";Distribuidora Comercial Número " + supplier +
                           ", S.A. de C.V.;0.00;0.00;0.00;" + amount + ";0.00;0.00;0.00;13.00;" + amount +
                           ";;1;1;2;5;3\r\n";
        out << line;
        written += line.size();
    }
    return path;
}

template <typename Imported>
AnnexRows& rows_of(Imported& imported)
{
    return imported.rows;
}
inline AnnexRows& rows_of(AnnexRows& rows)
{
    return rows;
}

long current_rss_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildFigures {
    long start_kb = 0;
    long peak_kb = 0;
    long rows = 0;
};

// Runs the import in a child process and reads back its figures.
bool measure(const fs::path& path, bool merge, ChildFigures& figures)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    bench::release_free_memory();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        ChildFigures f;
        f.start_kb = current_rss_kb();
        {
            const SheetModel sheet = purchases_sheet();
            AnnexCsvImport import(sheet, {});
            auto read = import.read_csv_for_annex(path);
            if (read) {
                AnnexRows& rows = rows_of(*read);
                f.rows = static_cast<long>(rows.size());
                if (merge) {
                    AnnexRows current =
                        bench::AnnexBenchRows::purchases(5000, bench::AnnexBenchRows::Classified::fully);
                    auto merged = import.merge_csv_with_current_rows(std::move(current), std::move(rows));
                    f.rows = static_cast<long>(merged.rows.size());
                }
            } else {
                f.rows = -1;
            }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            f.peak_kb = usage.ru_maxrss;
        }
        const bool sent = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.rows >= 0;
}

void BM_CsvImportPeakMemory(benchmark::State& state)
{
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const bool merge = state.range(1) != 0;
    QTemporaryDir dir;
    const fs::path path = write_purchases_csv(fs::path(dir.path().toStdString()), megabytes << 20);
    const double file_mb = static_cast<double>(fs::file_size(path)) / kMB;
    ChildFigures figures;
    for (auto _ : state)
        if (!measure(path, merge, figures))
            state.SkipWithError("the import failed");
    const double growth_mb = static_cast<double>(figures.peak_kb - figures.start_kb) / 1024.0;
    state.counters["file_MB"] = file_mb;
    state.counters["rows"] = static_cast<double>(figures.rows);
    state.counters["peak_growth_MB"] = growth_mb;
    state.counters["x_file"] = growth_mb / file_mb;
    state.counters["KB_per_row"] = growth_mb * 1024.0 / static_cast<double>(figures.rows);
    state.SetLabel(merge ? "read + merge into 5,000 rows" : "read");
}

}  // namespace

BENCHMARK(BM_CsvImportPeakMemory)
    ->ArgsProduct({{10, 50}, {0, 1}})
    ->ArgNames({"MB", "merge"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
