// The DTE workspace over a month of 5,000 purchases: opening the month (the
// first batch on screen, and the whole table), the search filter once its
// debounce has ended, a sort, the month dashboard (the sums cold and from
// the cache, and the whole render), and a PDF page drawn at fit width.
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "bench/support/dte_bench_fixtures.h"
#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/models/workspace/dte_summary_model.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/session.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/workspace/dte_table_pane.h"
#include "merovan/views/workspace/json_reader_dte_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "merovan/views/workspace/period_tree_pane.h"
#include "tests/support/pdf_fixture.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

constexpr int kDtes = 5000;
const BigInt kBusiness(2345678u);

Json fixture()
{
    return bench::DteBenchFixtures::read("delivered/03_credito_fiscal.json");
}

std::string code_for(int n)
{
    return bench::DteBenchFixtures::generation_code(0x30000000u, n);
}

// The data folder with the business and its month of purchases, the session
// on it, and one workspace window (its panes found by their object names),
// made once for every benchmark; and a controller with the dashboard sums
// over the same store, as the window keeps them.
struct World {
    QTemporaryDir dir;
    ModelContext context;
    std::unique_ptr<RootWindowContext> root;
    QPointer<JsonReaderDteView> view;
    QPointer<PeriodTreePane> tree;
    QPointer<DteTablePane> table;
    QPointer<DteSummaryPanel> summary_panel;
    std::unique_ptr<JsonReaderDteController> sums_controller;
    std::unique_ptr<DteSummaryModel> summary_model;

    World()
    {
        bench::DteBenchFixtures::use_random_key();
        const fs::path data = fs::path(dir.path().toStdString()) / "data";
        fs::create_directories(data);
        context.data_folder = data;
        context.set_user_id(BigInt(7u));
        const Json documents = Json::array(
            {{{"document_type", "Registro de IVA"}, {"document_number", "2345678"}, {"document_name", "La Espiga"}},
             {{"document_type", "36"}, {"document_number", "06142301001018"}, {"document_name", "La Espiga"}}});
        (void)JsonReaderBusinessModel(context, {}).register_business(
            {{"business_information", {{"name_legal", "Panadería La Espiga, S.A. de C.V."}}}, {"documents", documents}},
            "2345678");
        JsonReaderDteController controller(context, kBusiness, [](std::string_view key) { return std::string(key); });
        const Json base = fixture();
        for (int first = 0; first < kDtes; first += 500) {
            std::vector<DteControllerBatchItem> items;
            for (int i = first; i < first + 500; ++i) {
                DteControllerBatchItem item;
                item.document = base;
                item.document["identificacion"]["codigoGeneracion"] = code_for(i);
                item.document["identificacion"]["fecEmi"] = "2025-03-" + std::string(i % 28 < 9 ? "0" : "") +
                                                            std::to_string(i % 28 + 1);
                item.document["resumen"]["montoTotalOperacion"] = 10 + i % 997;
                item.codigo_generacion = code_for(i);
                item.tipo_dte = "03";
                items.push_back(std::move(item));
            }
            (void)controller.insert_batch(items);
        }
        Session::reset_for_tests(QString::fromStdString(data.string()));
        Session::instance().set_user_id(BigInt(7u));
        auto translations = std::make_shared<TranslationsModel>("es", false, data);
        (void)translations->set_all_translations();
        root = std::make_unique<RootWindowContext>();
        root->translation_model = translations;
        BusinessSelectedInfo info;
        info.business_id = kBusiness;
        info.name_legal = "Panadería La Espiga, S.A. de C.V.";
        info.display_business_id = "2345678";
        info.primary_document_type = "Registro de IVA";
        info.business_documents = BusinessDocumentMap::from_documents(documents);
        view = new JsonReaderDteView(root.get(), Session::instance(), info, Json{{"name", "litera"}}, Json::object(),
                                     Json{{"query_interval_range", {0, 0}}});
        view->json_reader_dte_modal()->resize(1600, 900);
        tree = view->json_reader_dte_modal()->findChild<PeriodTreePane*>(QStringLiteral("treeview_path"));
        table = view->json_reader_dte_modal()->findChild<DteTablePane*>(QStringLiteral("treeview_json_table"));
        summary_panel = view->json_reader_dte_modal()->findChild<DteSummaryPanel*>();
        sums_controller = std::make_unique<JsonReaderDteController>(Session::instance().model_context(), kBusiness,
                                                                    translations->lookup());
        summary_model =
            std::make_unique<DteSummaryModel>(Session::instance().model_context(), kBusiness, *sums_controller);
        settle();
    }

    static void settle(int ms = 50)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QTreeWidgetItem* category(const QString& label) const
    {
        QTreeWidgetItem* period = tree->period_node("2025", "dte-2025-03.json");
        for (int i = 0; period && i < period->childCount(); ++i)
            if (period->child(i)->text(0) == label)
                return period->child(i);
        return nullptr;
    }
    // Waits (in the event loop) until the table's fill is complete.
    void wait_for_fill() const
    {
        if (!table->rows()->batch_load_pending())
            return;
        QEventLoop loop;
        QObject::connect(table->rows(), &DteTableModel::batch_load_complete, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void paint_table() const { table->viewport()->repaint(); }
    // A click on a node of the tree.
    void choose(QTreeWidgetItem* node) const
    {
        tree->select_node(node);
        view->treeview_path_select_database();
    }
    QLineEdit* search_entry() const
    {
        return view->json_reader_dte_modal()->findChild<QLineEdit*>(QStringLiteral("search_dialog_entry"));
    }
};

World& world()
{
    static World w;
    return w;
}

// Click on the purchases of the month until the first 150 rows are painted.
void BM_OpenMonthFirstRows(benchmark::State& state)
{
    World& w = world();
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.choose(w.category("Otras Compras"));
        if (cold)
            EnhancedDocumentStore::clear_cache();
        state.ResumeTiming();
        w.choose(w.category("Compras"));
        w.paint_table();
        state.PauseTiming();
        if (w.table->shown()->rowCount() != static_cast<int>(DteTableModel::_BATCH_SIZE))
            state.SkipWithError("the first batch is not on screen");
        w.table->cancel_fill();
        state.ResumeTiming();
    }
}

// What the click costs before the first insert: the month's purchases read
// (deciphered and parsed) and their 5,000 rows built.
void BM_ReadAndBuildRows(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        auto dtes = w.sums_controller->load("2025", "03", std::string("_purchases"), false).dtes;
        auto rows = DteTableModel::_documents_to_treeview_format(dtes, "_purchases", "2025-03");
        benchmark::DoNotOptimize(rows.data());
    }
}

// Click until every row is in the table (ticks of 150 rows every 8 ms).
void BM_OpenMonthWholeTable(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.choose(w.category("Otras Compras"));
        state.ResumeTiming();
        w.choose(w.category("Compras"));
        w.wait_for_fill();
        w.paint_table();
        if (w.table->shown()->rowCount() != kDtes)
            state.SkipWithError("not every row was filled");
    }
}

void load_whole_month(World& w)
{
    if (w.table->shown()->rowCount() == kDtes && !w.table->rows()->batch_load_pending())
        return;
    w.choose(w.category("Compras"));
    w.wait_for_fill();
}

// The filter once the debounce has ended: one matching row of 5,000, painted.
void BM_SearchFilter(benchmark::State& state)
{
    World& w = world();
    load_whole_month(w);
    w.view->toggle_search_panel();
    std::string query = code_for(4321);
    query.erase(std::remove(query.begin(), query.end(), '-'), query.end());
    for (auto _ : state) {
        state.PauseTiming();
        w.search_entry()->setText(QString::fromStdString(query));
        state.ResumeTiming();
        w.view->_apply_filter();
        w.paint_table();
        state.PauseTiming();
        if (w.table->shown()->rowCount() != 1)
            state.SkipWithError("the filter did not find its row");
        w.search_entry()->clear();
        w.view->_apply_filter();
        state.ResumeTiming();
    }
    w.view->json_reader_dte_modal()->findChild<JsonReaderSearchView*>()->hide();
}

// A click on a heading: 5,000 rows ordered by their total's text, painted.
void BM_SortColumn(benchmark::State& state)
{
    World& w = world();
    load_whole_month(w);
    bool descending = false;
    for (auto _ : state) {
        w.view->sort_treeview_column(COL_TOTAL, descending);
        w.paint_table();
        descending = !descending;
    }
}

// The month's sums: cold (no cache entry, the store file read again) or from the cache.
void BM_MonthSums(benchmark::State& state)
{
    World& w = world();
    const bool cold = state.range(0) != 0;
    (void)w.summary_model->_compute_month_summary("2025", "03");
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            w.summary_model->_invalidate_summary_cache("2025", "03");
            EnhancedDocumentStore::clear_cache();
            state.ResumeTiming();
        }
        const MonthSummary sums = w.summary_model->_compute_month_summary("2025", "03");
        benchmark::DoNotOptimize(sums.purchases_by_dte_type.size());
    }
}

// The month dashboard from the click to its charts embedded: the sums, the
// figures on the worker and the charts built on the UI thread. (The overlay
// is lifted by a fixed 200 ms timer after that, which is left out.)
void BM_MonthDashboard(benchmark::State& state)
{
    World& w = world();
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) {
            w.view->_invalidate_summary_cache("2025", "03");
            EnhancedDocumentStore::clear_cache();
        }
        QEventLoop loop;
        auto connection = QObject::connect(w.summary_panel, &DteSummaryPanel::render_finished, &loop,
                                           [&](int, bool shown) {
                                               if (shown)
                                                   loop.quit();
                                           });
        state.ResumeTiming();
        w.view->_show_summary_panel("month", "2025", "03");
        loop.exec();
        state.PauseTiming();
        QObject::disconnect(connection);
        if (w.summary_panel->charts().empty())
            state.SkipWithError("no chart was drawn");
        state.ResumeTiming();
    }
}

// A page of a DTE's printed form (a title, 60 lines of items, ruled boxes)
// drawn at the width of an 830 px page area.
void BM_PdfPageAtFitWidth(benchmark::State& state)
{
    std::string content = "BT /F1 16 Tf 36 750 Td (DOCUMENTO TRIBUTARIO ELECTRONICO) Tj ET\n";
    for (int i = 0; i < 60; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "BT /F1 8 Tf 40 %d Td (%03d  Harina de trigo fortificada, saco de 50 kg   2.00   25.50   51.00) "
                      "Tj ET\n0.5 w 36 %d 540 10 re S\n",
                      700 - i * 10, i + 1, 697 - i * 10);
        content += line;
    }
    const std::string pdf = test::make_pdf({{612, 792, {}, content}});

    QMainWindow window;
    auto* frame = new QFrame(&window);
    window.setCentralWidget(frame);
    window.resize(830, 900);
    window.show();
    PdfView viewer(frame);
    World::settle();
    viewer.show_pdf(QByteArray::fromStdString(pdf), "now");
    World::settle(300);
    if (!viewer.has_image())
        state.SkipWithError("the page did not draw");
    for (auto _ : state) {
        viewer.set_images();
        viewer.canvas()->viewport()->repaint();
    }
    state.counters["width_px"] = viewer.last_plan() ? viewer.last_plan()->width : 0;
}

}  // namespace

BENCHMARK(BM_OpenMonthFirstRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_ReadAndBuildRows)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_OpenMonthWholeTable)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SearchFilter)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SortColumn)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_MonthSums)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_MonthDashboard)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PdfPageAtFitWidth)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBoxUtils::set_answerer([](const DialogRequest&) { return std::optional<QString>(QStringLiteral("OK")); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (world().view)
        world().view->close_window();
    return 0;
}
