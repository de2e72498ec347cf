// The annex editor window at 5,000 purchase rows: opening it (sheet, grid
// and first paint), a paste of 1,000 x 5 amounts through the grid with its
// undo step, edit pass, totals and repaint, and what scrolling asks of the
// grid's model: the texts of one screen of cells, and one full repaint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

#include "bench/support/annex_bench_rows.h"
#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/session.h"
#include "merovan/views/annex/annex_sheet_pane.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/annex/json_reader_annexes_view.h"
#include "merovan/views/annex/sheet_table_model.h"

using namespace merovan;

namespace {

constexpr int kRows = 5000;
// Rows as a fresh import leaves them: the other classifications still to choose.
constexpr auto kClassified = bench::AnnexBenchRows::Classified::type_only;

// Made on the first call, which main makes once the QApplication exists, and removed when the
// process ends. The session and every request share this folder.
QTemporaryDir& data_dir()
{
    static QTemporaryDir dir;
    return dir;
}

AnnexEditorRequest request(AnnexRows rows)
{
    ModelContext context;
    context.data_folder = std::filesystem::path(data_dir().path().toStdString()) / "data";
    std::filesystem::create_directories(context.data_folder);
    AnnexEditorRequest r;
    r.annex_model = std::make_shared<TaxesAnnexesModel>(context, "2025", "03", BigInt(2345678u), "_purchases",
                                                        "_purchases");
    r.business_id = BigInt(2345678u);
    r.year = "2025";
    r.month = "03";
    r.annex = "_purchases";
    r.title = "Compras";
    r.theme = {{"name", "litera"}, {"style", "light"}};
    r.preloaded_sheet_data = {r.annex_model->headers(), std::move(rows)};
    r.apply_predictive_preload = false;
    return r;
}

AnnexEditorSeams seams()
{
    AnnexEditorSeams s;
    s.metadata_model_factory = [](const ModelContext& c, const BigInt& id) {
        return std::make_shared<TaxesAnnexMetadataModel>(c, id, TaxesApiConfig{});
    };
    return s;
}

// The editor's grid and its models, found by their names.
AnnexSheetView* sheet_of(JsonReaderAnnexesView* editor)
{
    return editor->json_reader_annexes_view()->findChild<AnnexSheetView*>(QStringLiteral("annex_sheet"));
}

SheetTableModel* table_of(JsonReaderAnnexesView* editor)
{
    // The cast holds only while the grid shows a SheetTableModel directly; with a proxy model in
    // between it would give null.
    return qobject_cast<SheetTableModel*>(sheet_of(editor)->model());
}

void close(JsonReaderAnnexesView* editor)
{
    // Closing may post events whose handling posts more, so the queue is run three times before
    // the caller goes on.
    editor->close_window();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void BM_EditorOpens(benchmark::State& state)
{
    QWidget workspace;
    const AnnexRows rows = bench::AnnexBenchRows::purchases(kRows, kClassified);
    for (auto _ : state) {
        state.PauseTiming();
        // The request is moved into the editor, so each iteration gets a new one with its own copy
        // of the rows, made while the clock is stopped.
        AnnexEditorRequest r = request(rows);
        state.ResumeTiming();
        auto* editor = new JsonReaderAnnexesView(&workspace, Session::instance(), std::move(r), seams());
        editor->json_reader_annexes_view()->repaint();  // the first paint of the grid
        QApplication::processEvents();
        benchmark::DoNotOptimize(table_of(editor)->sheet().row_count());
        state.PauseTiming();
        close(editor);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorOpens)->Unit(benchmark::kMillisecond)->MinTime(3);

// Keeps one editor open for a whole benchmark, so opening and closing stay outside the measured
// loop. The workspace is declared before the editor because the constructor passes its address as
// the parent, and it still exists when the destructor closes the editor.
class Editor {
public:
    Editor()
        : editor(new JsonReaderAnnexesView(&workspace, Session::instance(),
                                           request(bench::AnnexBenchRows::purchases(kRows, kClassified)), seams()))
    {
        QApplication::processEvents();
    }
    ~Editor() { close(editor); }
    QWidget workspace;
    JsonReaderAnnexesView* editor;
};

// Gives 1,000 lines of five tab-separated amounts, each round + row + column with .25 added: in
// round 2 the cell at row 3, column 4 is 9.25. The next round shifts every value by one, so a
// paste does not rewrite the same amounts.
QString paste_block(int round)
{
    QString tsv;
    for (int r = 0; r < 1000; ++r) {
        for (int c = 0; c < 5; ++c)
            tsv += QString::number(round + r + c) + QStringLiteral(".25") + (c < 4 ? QStringLiteral("\t") : QString());
        tsv += QLatin1Char('\n');
    }
    return tsv;
}

void BM_EditorPaste1000x5(benchmark::State& state)
{
    Editor e;
    AnnexSheetView* sheet = sheet_of(e.editor);
    auto* pane = e.editor->json_reader_annexes_view()->findChild<AnnexSheetPane*>(QStringLiteral("annex_sheet_pane"));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString tsv = paste_block(round++);
        // With row 0, column 6 as the current cell, the block is meant for rows 0 to 999 and
        // columns 6 to 10.
        sheet->selectionModel()->setCurrentIndex(table_of(e.editor)->index(0, 6), QItemSelectionModel::ClearAndSelect);
        state.ResumeTiming();
        pane->paste_text(tsv);
        sheet->viewport()->repaint();
        benchmark::DoNotOptimize(table_of(e.editor)->sheet().text(999, 14));
    }
}
BENCHMARK(BM_EditorPaste1000x5)->Unit(benchmark::kMillisecond);

// The texts of 45 rows x 21 columns, as a repaint of one screen asks them.
void BM_GridDataOfOneScreen(benchmark::State& state)
{
    Editor e;
    SheetTableModel* model = table_of(e.editor);
    int top = 0;
    for (auto _ : state) {
        for (int r = top; r < top + 45; ++r)
            for (int c = 0; c < 21; ++c) {
                const QModelIndex i = model->index(r, c);
                benchmark::DoNotOptimize(model->data(i, Qt::DisplayRole));
                benchmark::DoNotOptimize(model->data(i, Qt::TextAlignmentRole));
                benchmark::DoNotOptimize(model->data(i, Qt::BackgroundRole));
            }
        // Moves down one screen and wraps before the end: 4,950 is followed by 4,995 % 4,955 = 40.
        // As top stays below 4,955, the last row asked for is at most 4,998.
        top = (top + 45) % (kRows - 45);
    }
    state.counters["cells"] = 45 * 21;
}
BENCHMARK(BM_GridDataOfOneScreen)->Unit(benchmark::kMicrosecond);

// Scrolling by one screen and painting it.
void BM_GridScrollAndRepaint(benchmark::State& state)
{
    Editor e;
    AnnexSheetView* sheet = sheet_of(e.editor);
    QScrollBar* bar = sheet->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // The position wraps below the bar's maximum: with a height of 600 and a maximum of 4,000,
        // 3,600 is followed by 200. The max with 1 avoids a modulo by zero when the bar has no
        // range.
        bar->setValue((step++ * sheet->viewport()->height()) % std::max(1, bar->maximum()));
        sheet->viewport()->repaint();
    }
}
BENCHMARK(BM_GridScrollAndRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The platform has to be chosen before the QApplication is built; a value already set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Must come before the benchmarks run, as they pass Session::instance() to each editor.
    Session::reset_for_tests(data_dir().path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
