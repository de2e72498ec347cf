/*
 * Drives the workspace view against a temporary DTE store and checks what reaches the table, the
 * store, the dialogs and the exported files. Tests put DTEs in the store, usually before opening
 * the view, then call the view's slots directly and read the fixture's recorded dialogs and file
 * requests. Status checks go over real HTTP to a loopback server whose address is passed in an
 * environment variable. Exports take their target from file_answer, which has to be set before the
 * export is called. Recorded lists keep growing within a test, so they are cleared or read from
 * the back before a new step is judged.
 */
#include <QLineEdit>
#include <QMenuBar>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>

#include "merovan/models/dte/dte_status_settings.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zip_reader.h"
#include "tests/views_workspace/workspace_fixture.h"

using namespace merovan;
using namespace merovan::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Path under which the scripted answers are registered; it has to equal the path the status query
// requests, or the server has no scripted answer for it.
const std::string QUERY = "/prod/consultas/publica/simple/1";

class WorkspaceStatus : public WorkspaceTest {
protected:
    // Members are constructed before this body runs, so the server already has its base URL
    // although it is declared further down.
    WorkspaceStatus() { qputenv(DteStatusSettings::ADDRESS_VARIABLE, QByteArray::fromStdString(server.base_url())); }
    ~WorkspaceStatus() override
    {
        // The environment belongs to the whole process, so both variables are removed here. The
        // destructor also runs after a failed ASSERT, which leaves a test before its own cleanup.
        qunsetenv(DteStatusSettings::ADDRESS_VARIABLE);
        qunsetenv(DteStatusSettings::TIMEOUT_VARIABLE);
    }
    LoopbackHttpServer server;
};

class WorkspaceExports : public WorkspaceTest {
protected:
    // A sibling of the data folder, so exported files never mix with the store. It is only a path:
    // tests that write there create the folder first.
    fs::path out() const { return fx.data_path().parent_path() / "out"; }
};

}  // namespace

// One check goes to the server and is stored, the next is answered locally. The request count
// staying at 1 is what tells the two apart.
TEST_F(WorkspaceStatus, StoresAFinalAnswerAndAnswersWaitingDuringThePause)
{
    server.on("GET", QUERY,
              ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente", "descripcionEstado": "RECIBIDO"})"));
    // A pause far longer than the test may take, so it still runs at the second query.
    dte_processing = {{"query_interval_range", {600, 600}}};
    file({purchase(1, "2025-03-14")});
    open();
    select_rows({code(1)});
    // Copied before the first check, so both calls pass the same values and the second still
    // carries the row as it was before the answer.
    const auto values = *view->treeview_json_table_get_values(code(1));
    dialogs.clear();
    // Returns once the answer has been handled, which is why the expectations follow without
    // running the event loop.
    view->check_dte_mh_status(code(1), values);
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest request = server.last_request();
    EXPECT_EQ(request.query, (HttpFields{{"codigoGeneracion", code(1)}, {"fechaEmi", "2025-03-14"}, {"ambiente", "01"}}));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Info");
    EXPECT_EQ(dialogs[0].message, "Título: Transmitido Satisfactoriamente\nMensaje: RECIBIDO");
    // Stored, with the DTE's other metadata as it was; the row follows.
    const Json stored = *stored_dte("2025", "03", code(1));
    EXPECT_EQ(stored["_merovan"]["mh_status"]["status"], "success");
    EXPECT_EQ(stored["_merovan"]["current_period"], "2025-03");
    // The cell shows the service's own text, while the tag that colours the row is the derived
    // status "success".
    EXPECT_EQ(rows()->values_of(code(1))->at(COL_STATUS), "Transmitido Satisfactoriamente");
    EXPECT_EQ(rows()->tag_at(rows()->row_of(code(1))), "success");
    EXPECT_EQ((*state().dte)["_merovan"]["mh_status"]["status"], "success");

    // Right after: the pause runs, nothing is sent or stored.
    dialogs.clear();
    view->check_dte_mh_status(code(1), values);
    EXPECT_EQ(server.request_count(), 1u);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Info");
    // The seconds the pause has left.
    const QRegularExpressionMatch left =
        QRegularExpression(QStringLiteral("esperar (\\d+)s")).match(dialogs[0].message);
    // Without a match the captured text is empty and toInt() gives 0, so the test stops here and
    // prints the message instead.
    ASSERT_TRUE(left.hasMatch()) << dialogs[0].message.toStdString();
    // The exact number depends on how long the first check took: 599 after one second, for
    // example. Any value from 1 to 600 is right.
    EXPECT_GT(left.captured(1).toInt(), 0);
    EXPECT_LE(left.captured(1).toInt(), 600);
    EXPECT_EQ((*stored_dte("2025", "03", code(1)))["_merovan"]["mh_status"]["status"], "success");
}

// The estadoDoc is the same text that counts as a success elsewhere; the non-empty "ajustes" list
// is what turns the result into "adjusted".
TEST_F(WorkspaceStatus, AnAdjustedAnswerColoursTheRowAndOffersTheAdjustments)
{
    server.on("GET", QUERY,
              ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente", "descripcionEstado": "",
                  "ajustes": [{"tipDteRef": "05", "codigoGeneracionRef": "X", "fecHorEmi": "2025-03-20 10:00:00"}]})"));
    file({purchase(1, "2025-03-14")});
    open();
    select_rows({code(1)});
    view->check_dte_mh_status(code(1), *view->treeview_json_table_get_values(code(1)));
    EXPECT_EQ(rows()->tag_at(rows()->row_of(code(1))), "warning");
    EXPECT_EQ(rows()->values_of(code(1))->at(COL_STATUS), "Ajustado");
    const Json stored = *stored_dte("2025", "03", code(1));
    EXPECT_EQ(stored["_merovan"]["mh_status"]["status"], "adjusted");
    // The menu offers the adjustments at once.
    view->treeview_json_table_show_menu({10, 10});
    EXPECT_TRUE(actions(menu("row_menu")).contains("row_adjustments"));
    close_menus();
}

TEST_F(WorkspaceStatus, ASlowServiceIsGivenUpOnWithinTheBoundAndTheWindowKeepsWorking)
{
    // The answer would come far later than the test may take: giving up well
    // before it is the query's own bound.
    qputenv(DteStatusSettings::TIMEOUT_VARIABLE, "400");
    ScriptedResponse slow = ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})");
    // Ten minutes lies well beyond the two minutes allowed below, so a check that waited for the
    // answer would fail on the clock.
    slow.delay = 10min;
    server.on("GET", QUERY, slow);
    file({purchase(1, "2025-03-14")});
    open();
    // The ticker lives in this thread and fires only while its event loop runs. A wait that
    // blocked the thread would leave the count at 0.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    dialogs.clear();
    view->check_dte_mh_status(code(1), *view->treeview_json_table_get_values(code(1)));
    // elapsed() is in milliseconds: two minutes leave a loaded machine plenty of room above the
    // 400 set here.
    EXPECT_LT(clock.elapsed(), 120000);
    EXPECT_GE(ticks, 2);  // the event loop ran while the query waited
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Error");
    // A query that was given up on leaves the stored DTE without any status, not with a failed
    // one.
    EXPECT_FALSE((*stored_dte("2025", "03", code(1)))["_merovan"].contains("mh_status"));
    // The bound of the window's query without the test setting.
    qunsetenv(DteStatusSettings::TIMEOUT_VARIABLE);
    // The 15 seconds appear right after the variable is removed, so the setting is not kept from
    // the earlier query.
    EXPECT_EQ(DteStatusSettings::single_query().total_timeout, 15s);
}

TEST_F(WorkspaceExports, ExtractsAMonthAsExcelWithTheRowsTheTableShows)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-03-15"), purchase(3, "2025-03-16")});
    open();
    fs::create_directories(out());
    file_answer = QString::fromStdString((out() / "compras.xlsx").string());
    // The search hides two rows; the month export takes the shown one.
    view->toggle_search_panel();
    search_entry()->setText(QString::fromStdString(code(1)));
    // Filters at once instead of waiting for the typing timer.
    view->_apply_filter();
    ASSERT_EQ(shown()->rowCount(), 1);
    view->_extract_period("excel", "month", "_purchases");
    ASSERT_FALSE(file_requests.empty());
    EXPECT_EQ(file_requests.back().proposed_name, "PANADERÍA ESPIGA,_Compras_2025_03.xlsx");
    EXPECT_EQ(file_requests.back().title, "Extraer Excel - 2025-03");
    // An .xlsx file is a zip archive: the sheet entry holds cells and the filter range, while
    // texts sit in the shared strings. Codes and headings are therefore looked up in the second
    // entry.
    const auto sheet = read_zip_entry(out() / "compras.xlsx", "xl/worksheets/sheet1.xml");
    const auto strings = read_zip_entry(out() / "compras.xlsx", "xl/sharedStrings.xml");
    ASSERT_TRUE(sheet && strings);
    EXPECT_NE(strings->find("Descripción Compra"), std::string::npos);
    EXPECT_NE(sheet->find("<autoFilter ref=\"A1:R1\""), std::string::npos);  // eighteen columns
    EXPECT_NE(strings->find(code(1)), std::string::npos);
    EXPECT_EQ(strings->find(code(2)), std::string::npos);
    EXPECT_TRUE(button("btn_extract_excel")->isEnabled());
    ASSERT_FALSE(opened.empty());

    // Cancelled: nothing written, the buttons come back.
    file_answer.reset();
    fs::remove(out() / "compras.xlsx");
    view->_extract_period("excel", "month", "_purchases");
    EXPECT_FALSE(fs::exists(out() / "compras.xlsx"));
    EXPECT_TRUE(button("btn_extract_dtes")->isEnabled());
}

// The month export writes straight into its folder; the year export adds a two-digit subfolder per
// month. Just the first purchase has a PDF, so the others show that a DTE without one is still
// exported.
TEST_F(WorkspaceExports, ExtractsDteFilesWithTheirPdfsIntoANamedFolderPerMonthOrYear)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-05-02"), sale(3, "2025-05-03")});
    store_pdf("2025", "03", code(1), make_pdf({{612, 792, "Uno"}}));
    BusinessSelectedInfo info = business();
    info.name_legal = "Comercial A/B";  // a separator in the name
    open(info);
    fs::create_directories(out());
    file_answer = QString::fromStdString(out().string());
    // The export calls name a period kind and a category but no date, so year and month come from
    // the node selected here.
    choose(node("2025", "dte-2025-03.json", "Compras"));
    view->_extract_period("dtes", "month", "_purchases");
    const fs::path month = out() / "COMERCIAL A_B_Compras_2025_03";
    EXPECT_TRUE(fs::exists(month / (code(1) + ".json")));
    EXPECT_EQ(AtomicFile::read(month / (code(1) + ".pdf"))->substr(0, 5), "%PDF-");
    // An unreplaced slash would have split the name into a folder "COMERCIAL A" with
    // "B_Compras_2025_03" inside it.
    EXPECT_FALSE(fs::exists(out() / "COMERCIAL A"));
    EXPECT_EQ(dialogs.back().message, "DTES extraídos con éxito");

    view->_extract_period("dtes", "year", "_purchases");
    const fs::path year = out() / "COMERCIAL A_B_Compras_2025";
    EXPECT_TRUE(fs::exists(year / "03" / (code(1) + ".json")));
    EXPECT_TRUE(fs::exists(year / "05" / (code(2) + ".json")));
    EXPECT_FALSE(fs::exists(year / "05" / (code(3) + ".json")));  // a sale

    // A category without DTEs in the month.
    dialogs.clear();
    // The selection is still March 2025, which holds one purchase. The category argument decides,
    // not the selected Compras node.
    view->_extract_period("dtes", "month", "_consumer_sales");
    EXPECT_EQ(dialogs.back().message, "No se encontraron DTEs para extraer");
}

TEST_F(WorkspaceExports, TheMetadataMenuListsTheStoreYearsAndExportsAMonth)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2024-11-02")});
    open();
    // The lambda is called on the spot so that the list can be const; its local out hides the
    // fixture's out() inside it.
    const QStringList years = [&] {
        QStringList out;
        for (QAction* a : export_menu()->actions())
            out << a->text();
        return out;
    }();
    EXPECT_EQ(years, (QStringList{"2025", "2024"}));
    QMenu* year = export_menu()->findChild<QMenu*>("export_year_2025");
    ASSERT_TRUE(year);
    // Months without DTEs get no entry, and November 2024 belongs to the other year's menu.
    EXPECT_EQ(actions(year), (QStringList{"export_full_year_2025", "export_month_2025_03"}));
    fs::create_directories(out());
    file_answer = QString::fromStdString((out() / "meta.json").string());
    // Triggering the action runs its handler directly, so the menu needs no opening and the
    // results can be read on the next line.
    action(year, "export_month_2025_03")->trigger();
    EXPECT_EQ(file_requests.back().proposed_name, "metadata_2345678_2025_03.json");
    EXPECT_EQ(file_requests.back().title, "Exportar Metadatos - 2025-03");
    const auto text = AtomicFile::read(out() / "meta.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(code(1)), std::string::npos);
    EXPECT_EQ(dialogs.back().message, "Metadatos exportados exitosamente");
}

// The menu bar and its menus take the font manager's menu font, so the
// user's font reaches them as it reaches the rest of the window.
TEST_F(WorkspaceExports, TheMenuBarUsesTheMenuFont)
{
    file({purchase(1, "2025-03-14")});
    // Set before the view opens, with values that differ from the usual defaults. QFont::family()
    // returns the requested name, so the comparison holds even where this font is not installed.
    session().font_manager().update_base_family(QStringLiteral("DejaVu Serif"));
    session().font_manager().update_base_size(15);
    open();
    const QFont wanted = session().font_manager().get_menu_font();
    ASSERT_EQ(wanted.pointSize(), 15);
    QMenuBar* bar = window()->menuBar();
    EXPECT_EQ(bar->font().pointSize(), 15);
    EXPECT_EQ(bar->font().family(), wanted.family());
    // Every menu the bar opens, cascades included.
    std::vector<const QMenu*> menus;
    // A std::function, because the lambda calls itself and needs a name it can capture. Actions
    // without a submenu are skipped.
    std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (const QAction* a : actions)
            if (const QMenu* m = a->menu()) {
                menus.push_back(m);
                collect(m->actions());
            }
    };
    collect(bar->actions());
    // Fixes the count first: if the walk missed a cascade, the loop below would pass without
    // having looked at it.
    ASSERT_EQ(menus.size(), 3u);  // Opciones, Exportar Metadatos, 2025
    for (const QMenu* menu : menus) {
        EXPECT_EQ(menu->font().pointSize(), 15) << menu->objectName().toStdString();
        EXPECT_EQ(menu->font().family(), wanted.family()) << menu->objectName().toStdString();
    }
}

// March holds a purchase of 116.00, a credit note of 22.60 and a sale that must stay out of the
// purchases figure; May adds another purchase for the year's sum.
TEST_F(WorkspaceExports, ShowsMonthAndYearDashboardsFromTheCachedSums)
{
    file({purchase(1, "2025-03-14"), dte_fixture("delivered/05_nota_credito", 2, "2025-03-20"),
          sale(3, "2025-03-03"), purchase(4, "2025-05-02")});
    open();
    // The sums arrive later through a signal. The flag has to be reset before each new selection,
    // or the wait would end at once on the previous dashboard.
    bool shown = false;
    QObject::connect(view, &JsonReaderDteView::summary_shown, [&] { shown = true; });
    choose(node("2025", "dte-2025-03.json", "Resumen"));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Dashboard);
    ASSERT_TRUE(run_events_until([&] { return shown; }));
    DteSummaryPanel* panel = summary_panel();
    EXPECT_EQ(panel->title_text(), "Resumen Financiero  \u2022  2025-03");
    EXPECT_EQ(panel->purchases_text(), "$93.4");  // 116.00 - 22.60
    EXPECT_FALSE(panel->charts().empty());
    EXPECT_TRUE(fs::exists(fx.dtes_folder() / "cache" / "summary" / "2025" / "03" / "summary_month_2025_03.json"));

    // A delete drops the month's cache file; the dashboard sums again.
    choose(node("2025", "dte-2025-03.json", "Compras"));
    // The credit note is listed among the purchases; removing it takes the month from 93.40 back
    // to 116.
    select_rows({code(2)});
    view->delete_document();
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "cache" / "summary" / "2025" / "03" / "summary_month_2025_03.json"));
    shown = false;
    choose(node("2025", "dte-2025-03.json", "Resumen"));
    ASSERT_TRUE(run_events_until([&] { return shown; }));
    EXPECT_EQ(summary_panel()->purchases_text(), "$116");

    shown = false;
    // An empty file name picks the year's own summary node instead of a month's.
    choose(node("2025", {}, "Resumen"));
    ASSERT_TRUE(run_events_until([&] { return shown; }));
    EXPECT_EQ(summary_panel()->title_text(), "Resumen Financiero Anual  \u2022  2025");
    // 116 for March, now without the credit note, plus 116 for May.
    EXPECT_EQ(summary_panel()->purchases_text(), "$232");
    ASSERT_TRUE(summary_panel()->last_result());
    // April has no DTEs and gets no label, so positions in the chart are not month numbers.
    EXPECT_EQ(summary_panel()->last_result()->charts[0].labels, (std::vector<std::string>{"Mar", "May"}));
}
