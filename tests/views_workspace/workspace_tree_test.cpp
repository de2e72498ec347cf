#include <algorithm>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/workspace/pdf_view.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/views_workspace/workspace_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class WorkspaceTree : public WorkspaceTest {
protected:
    // The panel buttons placed, in their object names (the insert-PDF button
    // exists only in the PDF view).
    QStringList panel_buttons() const
    {
        QStringList out;
        for (const char* name : {"btn_show_hide", "btn_annex", "btn_toggle", "btn_copy", "btn_open_file",
                                 "btn_extract_dtes", "btn_extract_excel", "btn_pdf_insert"})
            if (QPushButton* b = button(name); b && !b->isHidden())
                out << b->objectName();
        return out;
    }
};

}  // namespace

TEST_F(WorkspaceTree, ListsYearsAndPeriodsAndShowsTheFirstCategoryWithDtesOfTheLatestYear)
{
    // November of one year; January (sales only) and February of the next.
    file({purchase(1, "2024-11-05"), sale(2, "2025-01-10"), purchase(3, "2025-02-03")});
    open();
    EXPECT_EQ(window()->windowTitle(), "Lector JSON");
    EXPECT_EQ(named<QLabel>("workspace_title")->text(), "NRC: 2345678 - Nombre Legal: Panadería La Espiga, S.A. de C.V.");
    EXPECT_EQ(root_node()->text(0), "2345678");
    EXPECT_EQ(children(root_node()), QStringList{"DTE"});
    // "history" and "cache" are not years.
    EXPECT_EQ(children(dtes_node()), (QStringList{"2024", "2025"}));
    EXPECT_EQ(children(node("2025")), (QStringList{"dte-2025-01.json", "dte-2025-02.json", "Resumen"}));
    EXPECT_EQ(children(node("2025", "dte-2025-01.json")),
              (QStringList{"Compras", "Otras Compras", "Ventas Contribuyentes", "Ventas Consumidor", "Resumen"}));

    // The first category with DTEs of January: its sale is shown and selected.
    EXPECT_EQ(tree()->currentItem(), node("2025", "dte-2025-01.json", "Ventas Contribuyentes"));
    EXPECT_EQ(state().file_year, "dte-2025-01.json");
    EXPECT_EQ(shown()->visible_ids(), std::vector<std::string>{code(2)});
    EXPECT_EQ(state().selected_item, code(2));
    ASSERT_TRUE(state().dte);
    EXPECT_EQ((*state().dte)["identificacion"]["codigoGeneracion"], code(2));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Table);
    EXPECT_TRUE(text_panel()->isHidden());
    EXPECT_TRUE(text_panel()->toPlainText().contains("\"_merovan\""));  // the whole stored DTE

    // A year dashboard of one year, then a category of a period of the other year.
    choose(node("2024", {}, "Resumen"));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Dashboard);
    EXPECT_EQ(state().year, "2024");
    choose(node("2025", "dte-2025-02.json", "Compras"));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Table);
    EXPECT_EQ(state().file_year, "dte-2025-02.json");
    EXPECT_EQ(shown()->visible_ids(), std::vector<std::string>{code(3)});

    // A period node lists every DTE of the period, with the receiver as counterpart.
    choose(node("2025", "dte-2025-02.json"));
    EXPECT_EQ(rows()->values_of(code(3))->at(COL_CATEGORY), "");
    EXPECT_EQ(rows()->values_of(code(3))->at(COL_NAME_LEGAL), "Panadería La Espiga, S.A. de C.V.");

    // A period added later (an import, a move) takes its place among the
    // year's periods, before the year's dashboard node, as a new opening
    // would show it; a new year its place among the years.
    view->treeview_path_set("2025", "01");
    view->treeview_path_set("2025", "03");
    EXPECT_EQ(children(node("2025")), (QStringList{"dte-2025-01.json", "dte-2025-02.json", "dte-2025-03.json", "Resumen"}));
    view->treeview_path_set("2024", "02");
    EXPECT_EQ(children(node("2024")), (QStringList{"dte-2024-02.json", "dte-2024-11.json", "Resumen"}));
    EXPECT_TRUE(view->treeview_path_has_period("2025", "03"));
    EXPECT_FALSE(view->treeview_path_has_period("2026", "01"));
    view->treeview_path_set("2026", "01");
    view->treeview_path_set("2023", "12");
    EXPECT_EQ(children(dtes_node()), (QStringList{"2023", "2024", "2025", "2026"}));
    EXPECT_EQ(children(node("2026")), (QStringList{"dte-2026-01.json", "Resumen"}));
    EXPECT_EQ(children(node("2025", "dte-2025-03.json")),
              (QStringList{"Compras", "Otras Compras", "Ventas Contribuyentes", "Ventas Consumidor", "Resumen"}));
}

TEST_F(WorkspaceTree, AnEmptyBusinessShowsThePlaceholderAndAYearWithoutPeriodsSelectsNothing)
{
    open();
    EXPECT_TRUE(named<QFrame>("empty_state"));
    EXPECT_TRUE(tree()->isHidden());
    EXPECT_EQ(dtes_node()->childCount(), 0);
    EXPECT_FALSE(state().file_year);
    EXPECT_TRUE(button("btn_insert_json")->isVisible());
    const auto* placeholder = named<QFrame>("empty_state");
    bool names_buttons = false;
    for (const QLabel* label : placeholder->findChildren<QLabel*>())
        names_buttons |= label->text().contains("Insertar JSON") && label->text().contains("Sincronizar");
    EXPECT_TRUE(names_buttons);
    // The menu has nothing to export.
    ASSERT_TRUE(export_menu());
    ASSERT_EQ(export_menu()->actions().size(), 1);
    EXPECT_FALSE(export_menu()->actions().front()->isEnabled());
    EXPECT_EQ(export_menu()->actions().front()->text(), "No hay datos disponibles");
    view->close_window();
    run_events_for(20);

    // Only "history" and "cache", and a year folder without period stores.
    std::filesystem::create_directories(fx.dtes_folder() / "history");
    std::filesystem::create_directories(fx.dtes_folder() / "2025");
    open();
    EXPECT_FALSE(named<QFrame>("empty_state"));
    EXPECT_EQ(children(dtes_node()), QStringList{"2025"});
    EXPECT_EQ(children(node("2025")), QStringList{"Resumen"});
    EXPECT_FALSE(state().file_year);
    EXPECT_EQ(shown()->rowCount(), 0);
}

// A period whose month file does not read is told, with its file, instead of
// being shown as an empty month; the file is left as it is, and the damage
// is logged once: not again for each category, nor for the read-ahead of
// the latest months.
TEST_F(WorkspaceTree, APeriodWhoseFileDoesNotReadIsToldWithItsFileInsteadOfShownEmpty)
{
    file({purchase(1, "2025-03-05"), sale(2, "2025-03-10")});
    const std::filesystem::path month = fx.dtes_folder() / "2025" / "dte-2025-03.json";
    const std::string good = read_file(month);
    const std::string damaged = good.substr(0, good.size() / 2);
    write_file(month, damaged);
    EnhancedDocumentStore::clear_cache();
    LogCapture logs;
    auto errors = [&] {
        QStringList out;
        for (const DialogRequest& d : dialogs)
            if (d.kind == DialogRequest::Kind::Error)
                out << d.message;
        return out;
    };

    open();
    ASSERT_EQ(errors().size(), 1) << errors().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(errors().front().contains(QString::fromStdString(month.string()))) << errors().front().toStdString();
    EXPECT_TRUE(errors().front().contains(QStringLiteral("No se puede leer el almacén de datos")));
    EXPECT_EQ(tree()->currentItem(), node("2025", "dte-2025-03.json", "Compras"));
    EXPECT_EQ(shown()->rowCount(), 0);
    EXPECT_FALSE(state().dte);

    // Each further node of the period tells it again.
    choose(node("2025", "dte-2025-03.json", "Ventas Contribuyentes"));
    choose(node("2025", "dte-2025-03.json"));
    EXPECT_EQ(errors().size(), 3);
    EXPECT_EQ(shown()->rowCount(), 0);
    run_events_for(50);
    EXPECT_EQ(logs.count(QtCriticalMsg, month.filename().string()), 1u);
    view->close_window();
    run_events_for(20);
    EXPECT_EQ(read_file(month), damaged);
}

// Every text the workspace shows can be drawn with its widget's font: the
// emoji of the buttons and of the empty-state placeholder included.
TEST_F(WorkspaceTree, EveryVisibleTextCanBeDrawn)
{
    open();  // an empty business: the placeholder
    ASSERT_TRUE(named<QFrame>("empty_state"));
    EXPECT_EQ(texts_without_glyphs(window()), QStringList());
    view->close_window();
    run_events_for(20);

    file({purchase(1, "2025-03-14")});
    open();
    EXPECT_EQ(texts_without_glyphs(window()), QStringList());
    view->switch_show_hide_dte(QStringLiteral("show_dte"));
    view->switch_json_pdf();
    EXPECT_EQ(texts_without_glyphs(window()), QStringList());
}

// The tree's column fits its widest node ("Ventas Contribuyentes", three
// levels down), and the tree's view holds the column: no node text is cut.
TEST_F(WorkspaceTree, EveryNodeReadsWholeInTheTree)
{
    file({purchase(1, "2025-03-14"), sale(2, "2025-03-15")});
    open();
    QTreeWidget* path = tree();
    // No sizing of the column is pending any more.
    auto sized = [&] {
        const QList<QTimer*> jobs = path->findChildren<QTimer*>(QStringLiteral("treeview_autosize_job"));
        return std::none_of(jobs.begin(), jobs.end(), [](const QTimer* job) { return job->isActive(); });
    };
    ASSERT_TRUE(wait_until([&] { return path->isVisible() && path->columnWidth(0) > 150 && sized(); }));
    run_events_for(50);  // the layout takes the grid column's new minimum
    const QFontMetrics metrics(path->font());
    const int margin = path->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, path) + 1;
    QStringList cut;
    for (QTreeWidgetItemIterator it(path); *it; ++it) {
        const QRect cell = path->visualItemRect(*it);
        if (cell.isEmpty())
            continue;
        if (cell.left() + margin + metrics.horizontalAdvance((*it)->text(0)) + margin > path->columnWidth(0))
            cut << (*it)->text(0);
    }
    EXPECT_EQ(cut, QStringList());
    EXPECT_GE(path->viewport()->width(), path->columnWidth(0)) << "the column is wider than the tree's view";
}

TEST_F(WorkspaceTree, TitlesAByDuiRegisteredBusinessWithItsDui)
{
    BusinessSelectedInfo info = business();
    info.primary_document_type = "13";
    info.display_business_id = "01234567-8";
    open(info);
    EXPECT_EQ(named<QLabel>("workspace_title")->text(),
              "DUI: 01234567-8 - Nombre Legal: Panadería La Espiga, S.A. de C.V.");
}

TEST_F(WorkspaceTree, MovesBetweenTheTableJsonPdfAndDashboardViews)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-03-15")});
    open();
    EXPECT_EQ(panel_buttons(),
              (QStringList{"btn_show_hide", "btn_annex", "btn_open_file", "btn_extract_dtes", "btn_extract_excel"}));
    // The JSON and PDF pane leaves the detailed table its cells.
    EXPECT_TRUE(content_pane()->isHidden());

    view->switch_show_hide_dte("show_dte");
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Json);
    EXPECT_EQ(panel_buttons(), (QStringList{"btn_show_hide", "btn_toggle", "btn_copy", "btn_open_file"}));
    EXPECT_FALSE(text_panel()->isHidden());
    EXPECT_FALSE(content_pane()->isHidden());
    EXPECT_EQ(table()->mode(), "compact");
    EXPECT_TRUE(table()->isColumnHidden(COL_NET_AMOUNT));
    EXPECT_FALSE(table()->isColumnHidden(COL_TOTAL));

    // JSON to PDF: a DTE without a stored PDF shows the label with its code.
    view->switch_json_pdf();
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Pdf);
    EXPECT_EQ(state().state_json_pdf, "pdf");
    EXPECT_EQ(panel_buttons(), (QStringList{"btn_show_hide", "btn_toggle", "btn_open_file", "btn_pdf_insert"}));
    ASSERT_TRUE(pdf_viewer());
    EXPECT_EQ(pdf_viewer()->message_text(), QString::fromStdString("No hay archivo PDF asociado para " + code(1)));
    EXPECT_TRUE(text_panel()->isHidden());

    // A dashboard node clears the PDF; a category brings the table and JSON back.
    choose(node("2025", "dte-2025-03.json", "Resumen"));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Dashboard);
    EXPECT_FALSE(button("btn_pdf_insert"));
    EXPECT_TRUE(pdf_viewer()->message_text().isEmpty());
    EXPECT_TRUE(table()->isHidden());
    EXPECT_TRUE(content_pane()->isHidden());
    choose(node("2025", "dte-2025-03.json", "Compras"));
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Json);
    EXPECT_EQ(button("btn_toggle")->text(), "\U0001F4F0 PDF");
    EXPECT_FALSE(text_panel()->isHidden());
    EXPECT_FALSE(table()->isHidden());

    view->switch_show_hide_dte("hide_dte");
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Table);
    EXPECT_EQ(table()->mode(), "detailed");
    EXPECT_TRUE(text_panel()->isHidden());
    EXPECT_TRUE(content_pane()->isHidden());
}

TEST_F(WorkspaceTree, ShowingWithoutADteLeavesThePdfToggleRefused)
{
    open();
    view->switch_show_hide_dte("show_dte");
    EXPECT_TRUE(text_panel()->toPlainText().isEmpty());
    view->switch_json_pdf();
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Json);
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "Ningún DTE seleccionado");
}
