// The annexes of a month with 5,000 DTEs: the purchases annex and the
// consolidated consumer-sales annex from the store (selection and rows, the
// store read included), and the CSV and XLSX files of 5,000 rows.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench/support/bench_program.h"
#include "bench/support/bench_business.h"
#include "bench/support/bench_require.h"
#include "bench/support/dte_bench_fixtures.h"
#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/models/dte/dte_month_store.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/store/enhanced_document_store.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

constexpr int kDtes = 5000;
constexpr int kBatch = 50;

Json fixture(const char* relative)
{
    return bench::DteBenchFixtures::read(relative);
}

std::string code_for(int n)
{
    return bench::DteBenchFixtures::generation_code(0x30000000u, n);
}

// A data folder with the business of the fixtures and one month of DTEs:
// purchases from 50 suppliers, or consumer sales over the month's days.
// Built once per kind for the whole run, as filing 5,000 DTEs takes far
// longer than the loads measured on it.
class Month {
public:
    explicit Month(bool purchases)
    {
        data_ = fs::path(dir_.path().toStdString()) / "data";
        bench::BenchBusiness::register_in(context_, data_);

        const Json base = fixture(purchases ? "delivered/03_credito_fiscal.json" : "annex/01_venta_consumidor.json");
        JsonReaderDteController controller(context_, BigInt(2345678u),
                                           [](std::string_view k) { return std::string(k); });
        std::vector<DteControllerBatchItem> batch;
        for (int i = 0; i < kDtes; ++i) {
            DteControllerBatchItem item;
            item.document = base;
            item.codigo_generacion = code_for(i);
            Json& ident = item.document["identificacion"];
            ident["codigoGeneracion"] = item.codigo_generacion;
            char date[16], time[16];
            std::snprintf(date, sizeof date, "2025-03-%02d", 1 + i % 28);
            std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + i % 10, i % 60, (i * 7) % 60);
            ident["fecEmi"] = date;
            ident["horEmi"] = time;
            if (purchases)
                item.document["emisor"]["nrc"] = std::to_string(1000000 + i % 50);
            item.tipo_dte = ident["tipoDte"];
            batch.push_back(std::move(item));
            if (batch.size() == kBatch) {
                bench::require(controller.insert_batch(batch));
                batch.clear();
            }
        }
        file_ = DteMonthStore::month_file_path(data_ / "2345678" / "DTES", *Period::from_year_month("2025", "03"));
        bench::require(fs::exists(file_) ? Status::success() : Status::failure("bench", "the month file was not written"));
    }

    static Month& of(bool purchases)
    {
        // The process's store caches are those of one data folder at a time.
        static std::unique_ptr<Month> month;
        static bool kind = false;
        if (!month || kind != purchases) {
            month.reset();
            month = std::make_unique<Month>(purchases);
            kind = purchases;
        }
        return *month;
    }

    const ModelContext& context() const { return context_; }

    // Large store writes bypass the system's file cache, so right after the
    // filing the month is on the disk only. Read: in the cache, as after any
    // earlier read; dropped: only on the disk, as after a restart.
    void set_system_cache(bool cached) const
    {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        bench::require(fd >= 0 ? Status::success() : Status::failure("bench", "the month file does not open"));
        if (cached) {
            std::vector<char> buffer(1 << 20);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
        } else {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        ::close(fd);
    }

private:
    QTemporaryDir dir_;
    fs::path data_;
    fs::path file_;
    ModelContext context_;
};

enum class Cache { Warm, Cold, Disk };

// Selection from the store and the rows, until the editor has them. Warm:
// the store keeps the month parsed in memory; cold: the month file is read
// and parsed anew (from the system's file cache); disk: read from the disk.
// The model's teardown is left out: it comes when the editor closes.
void annex_load(benchmark::State& state, bool purchases)
{
    const auto cache = static_cast<Cache>(state.range(0));
    const Month& month = Month::of(purchases);
    month.set_system_cache(true);
    const std::string category = purchases ? "_purchases" : "_consumer_sales";
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cache != Cache::Warm)
            EnhancedDocumentStore::clear_cache();
        if (cache == Cache::Disk)
            month.set_system_cache(false);
        state.ResumeTiming();
        auto model = std::make_unique<TaxesAnnexesModel>(
            month.context(), "2025", "03", BigInt(2345678u), category, category,
            purchases ? std::nullopt : std::optional<std::string>("consolidated"));
        model->get_documents(category);
        const auto loaded = model->load();
        state.PauseTiming();
        if (!loaded || model->annex_data()->size() != static_cast<std::size_t>(kDtes))
            state.SkipWithError("the annex did not load every DTE");
        rows = loaded ? loaded->rows.size() : 0;
        model.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_PurchasesAnnexLoad(benchmark::State& state)
{
    annex_load(state, true);
}

void BM_ConsolidatedConsumerSalesLoad(benchmark::State& state)
{
    annex_load(state, false);
}

// 5,000 rows of the purchases annex as the editor hands them to the writers.
AnnexRows purchase_rows()
{
    AnnexRows rows;
    for (int i = 0; i < kDtes; ++i) {
        rows.push_back({std::string("14/03/2025"),
                        std::string("4"),
                        std::string("03"),
                        code_for(i).erase(8, 1),
                        std::to_string(1000000 + i % 50),
                        std::string("Distribuidora El Roble; S.A. de C.V."),
                        *Decimal::from_string("0.00"),
                        std::int64_t{0},
                        std::int64_t{0},
                        *Decimal::from_string("100.00"),
                        std::int64_t{0},
                        std::int64_t{0},
                        std::int64_t{0},
                        *Decimal::from_string("13.00"),
                        *Decimal::from_string("100.00"),
                        std::string(),
                        std::string("1"),
                        std::string("2"),
                        std::string("5"),
                        std::string("3"),
                        std::string("3"),
                        std::string("DTE-03-M001P001-000000000000002"),
                        std::string("Diésel 10 galones,Servicio de entrega")});
    }
    return rows;
}

void BM_Csv5000Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    const AnnexRows rows = purchase_rows();
    const fs::path path = fs::path(dir.path().toStdString()) / "F07_COMPRAS_2025_03.csv";
    for (auto _ : state)
        if (!AnnexFileWriter::generate_csv_annex(rows, path).written)
            state.SkipWithError("the CSV was not written");
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}

void BM_Xlsx5000Rows(benchmark::State& state)
{
    QTemporaryDir dir;
    const AnnexRows rows = purchase_rows();
    const auto& headers = AnnexKindTable::find_side("_purchases", "_purchases")->headers;
    const fs::path path = fs::path(dir.path().toStdString()) / "F07_COMPRAS_2025_03.xlsx";
    for (auto _ : state)
        if (!AnnexFileWriter::generate_xlsx_annex(rows, path, headers).written)
            state.SkipWithError("the XLSX was not written");
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}

}  // namespace

// Each load in the three cases: 0 warm, 1 cold, 2 from the disk.
void load_cases(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
}

BENCHMARK(BM_PurchasesAnnexLoad)->Apply(load_cases);
BENCHMARK(BM_ConsolidatedConsumerSalesLoad)->Apply(load_cases);
BENCHMARK(BM_Csv5000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Xlsx5000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

const bench::BenchProgram program({.before = [] { bench::DteBenchFixtures::use_random_key(); }});
