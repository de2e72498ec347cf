// The import window over a synchronisation: the same download tree (two
// accounts, three months, 1,000 DTE files with their PDFs per account and
// month, enciphered) synchronised into a fresh store by the job alone and
// through the window, in alternating pairs so both see the machine at the
// same moment; reports the median seconds of each and the median of the
// pairs' speed ratios (window / no window). How long the window's close
// takes to end its worker mid-synchronisation. And the results table's
// filters over 10,000 rows: a stat card, and a query, each with the table's
// update.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/dte_bench_fixtures.h"
#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/session.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/import/import_job_presenter.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/root_window_context.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> ACCOUNTS = {"compras@laespiga.example", "ventas@laespiga.example"};

struct Tree {
    QTemporaryDir dir;
    test::DownloadTree tree;
    fs::path location() const { return fs::path(dir.path().toStdString()) / "downloads"; }
};

std::unique_ptr<Tree> g_tree;
std::vector<double> g_ui_cpu;  // processor seconds of the UI thread per run through the window

Tree& download_tree()
{
    if (!g_tree) {
        g_tree = std::make_unique<Tree>();
        test::DownloadTreePlan plan;
        plan.download_location = g_tree->location();
        plan.accounts = ACCOUNTS;
        plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02"), *Period::parse("2025-03")};
        plan.files_per_account_month = 1000;
        g_tree->tree = test::generate_download_tree(plan, SecurityModel());
    }
    return *g_tree;
}

BusinessDocumentMap documents()
{
    BusinessDocumentMap d;
    d.add(test::FIXTURE_NRC, std::string(BusinessDocumentMap::TYPE_NRC));
    d.add(test::FIXTURE_NIT, std::string(BusinessDocumentMap::TYPE_NIT));
    return d;
}

Json filters()
{
    return {{"include_test_environment", 0},
            {"include_unsigned", 0},
            {"include_without_reception_stamp", 0},
            {"export_decrypted_downloads", 0}};
}

Json accounts()
{
    Json out = Json::object();
    for (const std::string& a : ACCOUNTS)
        out[a] = {{"email", a}, {"mailboxes", {{"INBOX", {{"active", 1}}}}}};
    return out;
}

// A fresh data folder with the session over it and its catalogue.
struct Data {
    QTemporaryDir dir;
    Data()
    {
        EnhancedDocumentStore::clear_cache();
        PurchaseHistoryCache::instance().clear();
        Session::reset_for_tests(dir.path());
        (void)TranslationsModel("es", true, dir.path().toStdString()).set_all_translations();
    }
    ModelContext context() const { return Session::instance().model_context(); }
};

// The window's parts, by their object names.
template <typename T>
T* find(const JsonReaderInsertFilesView* view, const char* name)
{
    return view->insert_json_files_modal()->findChild<T*>(QString::fromLatin1(name));
}

// The stat card that filters by the tag (the total card: none).
StatCard* card(const JsonReaderInsertFilesView* view, const QString& tag)
{
    for (StatCard* c : view->insert_json_files_modal()->findChildren<StatCard*>(QStringLiteral("stat_card")))
        if (c->filter_tag() == tag)
            return c;
    return nullptr;
}

ImportJobPresenter& presenter(const JsonReaderInsertFilesView* view)
{
    return *view->findChild<ImportJobPresenter*>(QStringLiteral("import_job_presenter"));
}

// The root window over the session's catalogue, shown as on a large screen.
void show_root(RootWindowContext& root)
{
    root.translation_model =
        std::make_shared<TranslationsModel>("es", false, Session::instance().get_data_path().toStdString());
    root.resize(1800, 1000);
    root.show();
}

// The import window in the root, set to synchronise the download tree into
// the business's store (e-mail dates as the reference), without its sounds.
JsonReaderInsertFilesView* open_synchronisation_window(RootWindowContext& root)
{
    show_root(root);
    InsertFilesOptions o;
    o.from_email = true;
    o.synchronizer = true;
    o.business_id = BigInt(2345678u);
    o.download_location = download_tree().location().string();
    o.emails_data = accounts();
    o.dte_filters = filters();
    o.business_documents = documents();
    o.dte_processing = Json{{"use_email_date_as_reference", 1}};
    auto* view = new JsonReaderInsertFilesView(new QFrame(&root), Session::instance(), o);
    presenter(view).seams().play_sound = [](std::string_view) {};
    QApplication::processEvents();
    return view;
}

// Runs the event loop (blocking, as the program's does) until the condition
// holds, looking every 5 ms. The look stops with the loop: it reads the
// window, which goes right after.
void run_event_loop_until(const std::function<bool()>& condition)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    poll.stop();
}

// Deletes the widgets of a closed window (its object goes in a second round).
void delete_closed_windows()
{
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts what the job tells it, as cheaply as a sink can.
class CountingSink : public ImportJobSink {
public:
    void console(std::string) override { ++lines; }
    void row(ImportResultEvent) override { ++rows; }
    void status_row(StatusResultEvent) override {}
    void progress(std::optional<int>, std::optional<int>) override {}
    void end(JobEnding) override {}
    std::size_t lines = 0, rows = 0;
};

double sync_without_window(benchmark::State& state)
{
    Data data;
    ImportJobSettings settings;
    settings.context = data.context();
    // The catalogue the window's jobs use.
    auto catalogue =
        std::make_shared<TranslationsModel>("es", false, Session::instance().get_data_path().toStdString());
    settings.texts = [catalogue](std::string_view k) { return catalogue->get_translation(k); };
    settings.business_id = BigInt(2345678u);
    settings.download_location = QString::fromStdString(download_tree().location().string());
    settings.emails_data = accounts();
    settings.dte_filters = filters();
    settings.business_documents = documents();
    settings.dte_processing = {{"use_email_date_as_reference", 1}};
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    ImportJobRunner(settings, JobStopFlag::make(), sink).run_synchronization({});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink.rows != 6000)
        state.SkipWithError("the job gave another number of rows");
    return seconds;
}

double sync_through_window(benchmark::State& state, std::size_t* batches)
{
    Data data;
    double seconds = 0;
    {
        RootWindowContext root;
        JsonReaderInsertFilesView* view = open_synchronisation_window(root);
        timespec cpu0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const auto start = std::chrono::steady_clock::now();
        find<QPushButton>(view, "btn_start")->click();
        // Until the worker ended and the window showed its last row.
        run_event_loop_until(
            [&] { return !view->worker_running() && find<QPushButton>(view, "btn_complete")->isEnabled(); });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        timespec cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        g_ui_cpu.push_back((cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9);
        if (presenter(view).results_model()->total_rows() != 6000)
            state.SkipWithError("the window shows another number of rows");
        *batches = presenter(view).job_event_batches();
        view->exit();
        delete_closed_windows();
    }
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

void BM_SynchronisationThroughTheWindow(benchmark::State& state)
{
    download_tree();
    std::vector<double> without, with, ratios, posts;
    for (auto _ : state) {
        // Alternating which goes first keeps a drift of the machine out of the ratio.
        std::size_t batches = 0;
        double a = 0, b = 0;
        if (without.size() % 2 == 0) {
            a = sync_without_window(state);
            b = sync_through_window(state, &batches);
        } else {
            b = sync_through_window(state, &batches);
            a = sync_without_window(state);
        }
        without.push_back(a);
        with.push_back(b);
        ratios.push_back(a / b);
        posts.push_back(static_cast<double>(batches));
        state.SetIterationTime(a + b);
    }
    state.counters["without_window_s"] = median(without);
    state.counters["through_window_s"] = median(with);
    state.counters["speed_ratio"] = median(ratios);
    // Posted calls for 6,000 rows and their console lines.
    state.counters["ui_batches"] = median(posts);
    state.counters["ui_thread_cpu_s"] = median(g_ui_cpu);
    g_ui_cpu.clear();
}
BENCHMARK(BM_SynchronisationThroughTheWindow)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

// The window closed mid-synchronisation, once it shows 500 rows: the time
// from its close to the end of its worker (the stop flag, the batch in hand,
// the read-ahead stopped and joined), the UI thread not running its events.
void BM_CloseTheWindowMidSynchronisation(benchmark::State& state)
{
    download_tree();
    std::vector<double> stops;
    for (auto _ : state) {
        Data data;
        RootWindowContext root;
        JsonReaderInsertFilesView* view = open_synchronisation_window(root);
        find<QPushButton>(view, "btn_start")->click();
        run_event_loop_until(
            [&] { return presenter(view).results_model()->total_rows() >= 500 || !view->worker_running(); });
        const auto closed = std::chrono::steady_clock::now();
        view->exit();
        while (view->worker_running())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
        stops.push_back(seconds);
        state.SetIterationTime(seconds);
        delete_closed_windows();
    }
    state.counters["median_close_to_worker_end_ms"] = median(stops) * 1000.0;
}
BENCHMARK(BM_CloseTheWindowMidSynchronisation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// A window with 10,000 result rows: 7 in 10 stored, 2 refused, 1 set aside.
struct FilterWindow {
    std::unique_ptr<Data> data = std::make_unique<Data>();
    std::unique_ptr<RootWindowContext> root;
    JsonReaderInsertFilesView* view = nullptr;

    FilterWindow()
    {
        root = std::make_unique<RootWindowContext>();
        show_root(*root);
        InsertFilesOptions o;
        o.business_id = BigInt(2345678u);
        view = new JsonReaderInsertFilesView(new QFrame(root.get()), Session::instance(), o);
        std::vector<ImportResultEvent> rows;
        for (int n = 0; n < 10000; ++n) {
            DteFileResult r;
            r.codigo_generacion = bench::DteBenchFixtures::generation_code(0x20000000u, n);
            r.status = std::string(n % 10 < 7   ? DteResultCode::SUCCESS
                                   : n % 10 < 9 ? DteResultCode::ERROR_SIGNATURE
                                                : DteResultCode::DTE_NOT_BELONG);
            r.contributor = "Proveedor " + std::to_string(n % 97);
            r.tipo_dte = "03";
            r.date = "2025-01-15";
            r.resumen = Decimal::from_string(std::to_string(n % 500) + ".25");
            rows.push_back({std::move(r), "", ""});
        }
        presenter(view).insert_import_rows(rows);
        view->toggle_results_view(true);
        QApplication::processEvents();
    }
};

void BM_FilterTenThousandRowsByCard(benchmark::State& state)
{
    FilterWindow w;
    StatCard* card_error = card(w.view, QStringLiteral("error"));
    StatCard* card_total = card(w.view, QString());
    std::size_t shown = 0;
    for (auto _ : state) {
        card_error->on_click(card_error);
        QApplication::processEvents();
        shown = static_cast<std::size_t>(presenter(w.view).results_model()->rowCount());
        card_total->on_click(card_total);
        QApplication::processEvents();
    }
    state.counters["rows_shown_by_card"] = static_cast<double>(shown);
    state.SetLabel("error card, then the total card (two filter runs)");
    w.view->exit();
}
BENCHMARK(BM_FilterTenThousandRowsByCard)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FilterTenThousandRowsByQuery(benchmark::State& state)
{
    FilterWindow w;
    w.view->show_search_overlay();
    QLineEdit* entry = find<QLineEdit>(w.view, "search_dialog_entry");
    std::size_t shown = 0;
    int i = 0;
    for (auto _ : state) {
        // A supplier's name, typed anew each time so the filter runs in full.
        entry->setText(QString("proveedor %1").arg(10 + (i++ % 80)));
        w.view->_on_search_enter();
        QApplication::processEvents();
        shown = static_cast<std::size_t>(presenter(w.view).results_model()->rowCount());
    }
    state.counters["rows_shown_by_query"] = static_cast<double>(shown);
    w.view->exit();
}
BENCHMARK(BM_FilterTenThousandRowsByQuery)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::DteBenchFixtures::use_random_key();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_tree.reset();
    return 0;
}
