#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTableView>

#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "tests/views_workspace/workspace_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class WorkspaceTable : public WorkspaceTest {
protected:
    // n purchases of March 2025 with totals 1..n (as text "10.00" would come before "2.00").
    void file_purchases(int n)
    {
        std::vector<Json> dtes;
        for (int i = 1; i <= n; ++i) {
            Json dte = purchase(i, "2025-03-" + std::string(i % 28 + 1 < 10 ? "0" : "") + std::to_string(i % 28 + 1));
            dte["resumen"]["montoTotalOperacion"] = i;
            dtes.push_back(std::move(dte));
        }
        file(std::move(dtes));
    }
    std::vector<std::string> totals() const
    {
        std::vector<std::string> out;
        for (const std::string& id : shown()->visible_ids())
            out.push_back(rows()->values_of(id)->at(COL_TOTAL));
        return out;
    }
    void type(const QString& text)
    {
        QLineEdit* entry = search_entry();
        entry->setText(text);
        key_click(entry, Qt::Key_A);
    }
};

}  // namespace

TEST_F(WorkspaceTable, FillsAPeriodInBatchesAndAnotherNodeCancelsTheRest)
{
    file_purchases(400);
    file({sale(900, "2025-03-02")});
    open();
    // The first selection loads the purchases: the first batch at once.
    EXPECT_EQ(tree()->currentItem()->text(0), "Compras");
    EXPECT_EQ(shown()->rowCount(), 150);
    // Another node after the first tick: only its rows.
    choose(node("2025", "dte-2025-03.json", "Ventas Contribuyentes"));
    run_events_for(100);
    EXPECT_EQ(shown()->visible_ids(), std::vector<std::string>{code(900)});

    choose(node("2025", "dte-2025-03.json", "Compras"));
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 400; }));
    EXPECT_FALSE(rows()->batch_load_pending());
}

TEST_F(WorkspaceTable, SortsBySearchesAndReturnsToInsertionOrder)
{
    file_purchases(12);
    open();
    const std::vector<std::string> inserted = shown()->visible_ids();
    ASSERT_EQ(inserted.size(), 12u);

    // The heading sorts the amounts by value: up, then down.
    QHeaderView* header = table()->horizontalHeader();
    emit header->sectionClicked(COL_TOTAL);
    EXPECT_EQ(totals().front(), "1.00");
    EXPECT_EQ(totals()[1], "2.00");
    EXPECT_EQ(totals().back(), "12.00");
    emit header->sectionClicked(COL_TOTAL);
    EXPECT_EQ(totals().front(), "12.00");
    EXPECT_EQ(totals()[1], "11.00");
    EXPECT_EQ(totals().back(), "1.00");

    // Control+F opens the bar; typing filters once, 300 ms after the last key.
    view->toggle_search_panel();
    ASSERT_TRUE(search_bar() && search_bar()->is_shown());
    std::string wanted = code(11);
    std::erase(wanted, '-');
    type(QString::fromStdString(wanted).toLower());
    EXPECT_TRUE(search_timer()->isActive());
    EXPECT_EQ(shown()->rowCount(), 12);  // not yet
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 1; }));
    EXPECT_EQ(shown()->visible_ids(), std::vector<std::string>{code(11)});
    // Return shows the first row.
    view->_on_search_enter();
    EXPECT_EQ(state().selected_item, code(11));
    EXPECT_EQ((*state().dte)["identificacion"]["codigoGeneracion"], code(11));

    // A word of a purchase's item descriptions finds it too.
    const std::string item = rows()->values_of(code(3))->at(COL_ITEM_DESCRIPTIONS);
    type(QString::fromStdString(item.substr(0, item.find(' '))).toUpper());
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 12; }));

    // Escape closes the bar: every row back, in insertion order (not the sort's).
    type(QStringLiteral("no existe"));
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 0; }));
    key_click(search_entry(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 12; }));
    EXPECT_EQ(shown()->visible_ids(), inserted);
    EXPECT_FALSE(search_bar()->is_shown());
}

TEST_F(WorkspaceTable, HandsTheShownRowsToTheStatusCheckAndTheWorkspaceToTheImportWindow)
{
    file_purchases(5);
    open();
    // Without a category node: the check refuses.
    choose(node("2025", "dte-2025-03.json"));
    dialogs.clear();
    view->check_all_dte_mh_statuses();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "Debes seleccionar una categoría");
    EXPECT_TRUE(windows.insert_requests.empty());

    choose(node("2025", "dte-2025-03.json", "Compras"));
    view->toggle_search_panel();
    type(QString::fromStdString(code(2)));
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 1; }));
    view->check_all_dte_mh_statuses();
    ASSERT_EQ(windows.insert_requests.size(), 1u);
    const InsertFilesOptions& check = windows.insert_requests[0];
    ASSERT_TRUE(check.from_check_all_dte_mh_statuses);
    ASSERT_EQ(check.from_check_all_dte_mh_statuses->size(), 1u);  // only the shown row
    const DteTableRow& row = check.from_check_all_dte_mh_statuses->front();
    EXPECT_EQ(row.size(), 21u);  // with the meta values
    EXPECT_EQ(row.text(COL_GENERATION_CODE), code(2));
    EXPECT_EQ(row.text(COL_CATEGORY), "_purchases");
    EXPECT_EQ(row.text(COL_CURRENT_PERIOD), "2025-03");
    EXPECT_FALSE(row.text(COL_RECEPTION_STAMP).empty());
    EXPECT_TRUE(check.update_dte_view);
    EXPECT_EQ(check.workspace.data(), view.data());

    // Everything hidden by the search: nothing to check.
    type(QStringLiteral("zzz"));
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 0; }));
    dialogs.clear();
    view->check_all_dte_mh_statuses();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "No se encontraron DTEs para la categoría y mes seleccionados");

    // The local import: the window calls back into this workspace only.
    button("btn_insert_json")->click();
    ASSERT_EQ(windows.insert_requests.size(), 2u);
    EXPECT_EQ(windows.insert_requests[1].transaction_type, "sales");
    EXPECT_EQ(windows.insert_requests[1].workspace.data(), view.data());
    EXPECT_EQ(windows.insert_windows[1]->window()->parentWidget(), window());
    view->close_window();
    EXPECT_FALSE(windows.insert_requests[1].workspace->window_exists());  // closing: no more calls
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(windows.insert_requests[1].workspace);  // and then gone
}

TEST_F(WorkspaceTable, ReselectsWhatALocalImportStoredAndRefreshesRowsAfterAnswers)
{
    open();  // an empty business: the placeholder
    file({purchase(1, "2025-06-02"), purchase(2, "2025-06-03")});
    view->restore_after_local_insert(std::make_pair(std::string("2025"), std::string("06")), code(2));
    EXPECT_FALSE(named<QFrame>("empty_state"));
    EXPECT_FALSE(tree()->isHidden());
    EXPECT_EQ(tree()->currentItem(), node("2025", "dte-2025-06.json"));
    EXPECT_EQ(shown()->rowCount(), 2);
    EXPECT_EQ(state().selected_item, code(2));

    view->treeview_json_table_update_items(code(1), "invalidated", "Invalidado");
    EXPECT_EQ(rows()->tag_at(rows()->row_of(code(1))), "error");
    EXPECT_EQ(rows()->values_of(code(1))->at(COL_STATUS), "Invalidado");
    const QModelIndex cell = shown()->index(shown()->visible_row_of(code(1)), 0);
    EXPECT_EQ(cell.data(Qt::BackgroundRole).value<QBrush>().color(), ThemeManager::current_colors().danger);
}

// Return in the search bar shows the first match even when that row is the
// selected one already (its JSON is drawn again, with what changed meanwhile).
TEST_F(WorkspaceTable, TheSearchShowsItsMatchAlsoWhenThatRowIsSelectedAlready)
{
    file_purchases(3);
    open();
    ASSERT_EQ(state().selected_item, code(1));  // the first selection
    ASSERT_TRUE(state().dte);
    ASSERT_FALSE((*state().dte)["_merovan"].contains("mh_status"));
    // Meanwhile another window stored the DTE's status, and the JSON text was emptied.
    {
        JsonReaderDteController controller(fx.context(), fx.business_id(), catalogue_texts());
        Json stored = *stored_dte("2025", "03", code(1));
        ASSERT_TRUE(controller.update_status(std::string("_purchases"), "2025", "03", stored, code(1),
                                             Json{{"status", "success"}, {"details", "Recibido en otra ventana"}}));
    }
    text_panel()->clear();

    view->toggle_search_panel();
    type(QString::fromStdString(code(1)));
    ASSERT_TRUE(wait_until([&] { return shown()->rowCount() == 1; }));
    view->_on_search_enter();
    EXPECT_EQ(state().selected_item, code(1));
    ASSERT_TRUE(state().dte);
    EXPECT_EQ((*state().dte)["identificacion"]["codigoGeneracion"], code(1));
    EXPECT_TRUE(text_panel()->toPlainText().contains(QString::fromStdString(code(1))));
    // Read again from the store: the shown DTE and its text carry what changed.
    EXPECT_EQ((*state().dte)["_merovan"]["mh_status"]["status"], "success");
    EXPECT_TRUE(text_panel()->toPlainText().contains("Recibido en otra ventana"));
}

// Every heading of the table can be read whole: a column is at least as wide
// as its heading needs (and the amounts, dates and types as their values), in
// both modes and at every window width; the table's
// width is used up, and at 1920 px the detailed table has every column in view.
TEST_F(WorkspaceTable, EveryHeadingIsReadableAtEveryWidth)
{
    file_purchases(2);
    Json large = purchase(3, "2025-03-20");
    large["resumen"]["montoTotalOperacion"] = 1234567.89;
    file({large});
    open();
    QMainWindow* window = this->window();
    QTableView* table = this->table();
    QHeaderView* header = table->horizontalHeader();
    // Headings, and the values of the short-value columns, that do not fit their column.
    auto cut_headings = [&] {
        QStringList cut;
        for (int c = 0; c < header->count(); ++c) {
            if (table->isColumnHidden(c))
                continue;
            const bool short_values = c == int(COL_DTE_TYPE) || c == int(COL_ISSUE_DATE) ||
                                      (c >= int(COL_NET_AMOUNT) && c <= int(COL_TOTAL));
            if (header->sectionSize(c) < header->sectionSizeHint(c) ||
                (short_values &&
                 header->sectionSize(c) < static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c)))
                cut << header->model()->headerData(c, Qt::Horizontal).toString();
        }
        return cut;
    };
    auto used = [&] {
        int sum = 0;
        for (int c = 0; c < header->count(); ++c)
            if (!table->isColumnHidden(c))
                sum += header->sectionSize(c);
        return sum;
    };
    window->showNormal();
    for (const char* mode : {"detailed", "compact"}) {
        if (std::string_view(mode) == "compact")
            view->switch_show_hide_dte(QStringLiteral("show_dte"));
        for (const int width : {1920, 1366, 900}) {
            window->resize(width, 900);
            run_events_for(30);
            EXPECT_EQ(cut_headings(), QStringList()) << mode << " at " << width;
            EXPECT_GE(used(), table->viewport()->width()) << mode << " at " << width;  // no gap at the right
            if (width == 1920 && std::string_view(mode) == "detailed") {
                // A full-HD window shows every column of the table without scrolling sideways.
                EXPECT_EQ(used(), table->viewport()->width());
            }
        }
    }
}
