// The import window: its modes, the results table and its counters, the row
// menu, the stat-card and text filters, the split, and what it pushes into
// the workspace that opened it.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitterHandle>
#include <QTreeView>
#include <QTreeWidget>

#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/views/import/import_periods_pane.h"
#include "merovan/views/import/import_results_pane.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/enhanced_panedwindow.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "tests/support/log_capture.h"
#include "tests/support/result_checks.h"
#include "tests/views_import/import_window_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// A full result that needs no file on disk. The month is deliberately unpadded: "1" has to become
// "01" in the period, so the workspace is expected to see "2025-01". An empty code would give the
// path "/in/.json", so callers that pass one set their own path.
DteFileResult file_result(const std::string& code, std::string_view status = DteResultCode::SUCCESS)
{
    DteFileResult r;
    r.codigo_generacion = code;
    r.status = std::string(status);
    r.file_path = "/in/" + code + ".json";
    r.tipo_dte = "03";
    r.contributor = "Molinos de El Salvador";
    r.resumen = Decimal::from_string("113.00");
    r.year = "2025";
    r.month = "1";
    r.fecha_emision = "2025-01-15";
    // Only a successful result carries a business id; the failed ones leave it unset, and the
    // table's handling of both is checked.
    if (status == DteResultCode::SUCCESS)
        r.business_id = BigInt(2345678u);
    return r;
}

// Gives the ids in display order with the current filter applied, so one comparison covers which
// rows are visible and how they are sorted.
std::vector<std::string> shown_ids(const JsonReaderInsertFilesView* view)
{
    std::vector<std::string> out;
    for (const QString& id : ImportWindowTest::results(view).shown_order())
        out.push_back(id.toStdString());
    return out;
}

}  // namespace

// Opens one window per combination of options and checks what the mode brings with it: button
// labels, the second button, the mail controls and the columns. The mode is never passed in; it
// follows from the accounts, the synchroniser switch and the status list.
TEST_F(ImportWindowTest, TheModeFollowsFromWhatTheOpenerHandsOver)
{
    Json accounts = Json::object();
    accounts["a@laespiga.example"] = {{"email", "a@laespiga.example"}};
    struct Case {
        const char* name;
        bool accounts;
        bool synchronizer;
        bool status_check;
        JsonReaderInsertFilesView::Mode mode;
        const char* start_key;
        const char* second_key;  // empty: none
    };
    const Case cases[] = {
        {"download", true, false, false, JsonReaderInsertFilesView::Mode::Download, "download", "download_selected"},
        {"synchronisation", true, true, false, JsonReaderInsertFilesView::Mode::Synchronization, "synchonize",
         "synchronize_selected"},
        {"status check", false, false, true, JsonReaderInsertFilesView::Mode::StatusCheck, "check_dte_mh_status", ""},
        {"local import", false, false, false, JsonReaderInsertFilesView::Mode::LocalImport, "insert_json_from_files",
         "insert_json_from_directory"},
    };
    for (const Case& c : cases) {
        InsertFilesOptions o = local_options();
        if (c.accounts)
            o.emails_data = accounts;
        o.synchronizer = c.synchronizer;
        // Being set is what counts: an empty list still opens the status check.
        if (c.status_check)
            o.from_check_all_dte_mh_statuses = std::vector<DteTableRow>{};
        JsonReaderInsertFilesView* view = open(o);
        EXPECT_EQ(view->mode(), c.mode) << c.name;
        std::string start = tr(c.start_key);
        // The label of the status check is the translated text with an "s" added, so the expected
        // value is built in the same way.
        if (c.mode == JsonReaderInsertFilesView::Mode::StatusCheck)
            start += "s";
        EXPECT_EQ(find<QPushButton>(view, "btn_start")->text().toStdString(), start) << c.name;
        QPushButton* second = find<QPushButton>(view, "btn_second");
        // Looks at the first character of the key, which is the terminator for the empty key of
        // the status check.
        if (*c.second_key) {
            ASSERT_TRUE(second) << c.name;
            EXPECT_EQ(second->text().toStdString(), tr(c.second_key)) << c.name;
            // The mail modes show it only once a node of the downloads tree is clicked.
            EXPECT_EQ(second->isVisible(), c.mode == JsonReaderInsertFilesView::Mode::LocalImport) << c.name;
        } else {
            EXPECT_FALSE(second) << c.name;
        }
        // The menu bar and the downloads tree go with the mail accounts, so they must be absent
        // from the other two modes.
        EXPECT_EQ(static_cast<bool>(find<QMenuBar>(view, "menu_bar")), c.accounts) << c.name;
        EXPECT_EQ(static_cast<bool>(find<QTreeWidget>(view, "downloads_tree")), c.accounts) << c.name;
        EXPECT_EQ(view->insert_json_files_modal()->windowTitle().toStdString(), tr("title_insert_json_panel"));
        const int columns = results(view).columnCount();
        // Status rows show four columns: code, date, answer and notes. The other modes show seven.
        EXPECT_EQ(columns, c.status_check ? 4 : 7) << c.name;
        // The address column is there in the local import, at no width.
        QTreeView* table = find<QTreeView>(view, "results_table");
        if (c.mode == JsonReaderInsertFilesView::Mode::LocalImport) {
            EXPECT_TRUE(table->isColumnHidden(0));
        }
        // Column 0 is the address in the mail modes too, and a download must show it. The status
        // check has no such column, so nothing is asserted about it here.
        if (c.mode == JsonReaderInsertFilesView::Mode::Download) {
            EXPECT_FALSE(table->isColumnHidden(0));
        }
        // Before any job has run the window can be left but there is nothing to cancel and no
        // summary to switch to.
        EXPECT_TRUE(find<QPushButton>(view, "btn_complete")->isEnabled());
        EXPECT_FALSE(find<QPushButton>(view, "btn_cancel")->isEnabled());
        EXPECT_FALSE(find<QPushButton>(view, "btn_toggle")->isEnabled());
        view->exit();
    }
}

// Results are fed straight into the window's handler, with no worker, to check how ids, counters,
// cell values and workspace calls come out for each kind of result.
TEST_F(ImportWindowTest, ARepeatedResultAddsNoRowAndACodeWithoutEntryIsARowCountedNowhere)
{
    FakeWorkspace workspace(store->business_id());
    InsertFilesOptions o = local_options();
    o.update_dte_view = true;
    o.workspace = &workspace;
    JsonReaderInsertFilesView* view = open(o);

    view->_sync_insert_json_files_onload(file_result("A"), "", "");
    view->_sync_insert_json_files_onload(file_result("A"), "", "");  // again: no row, no count
    view->_sync_insert_json_files_onload(file_result("B", DteResultCode::ERROR_SIGNATURE), "", "");
    view->_sync_insert_json_files_onload(file_result("C", DteResultCode::DTE_NOT_BELONG), "", "");
    view->_sync_insert_json_files_onload(file_result("D", DteResultCode::ERROR_BATCH_FAILED), "", "");
    // With no generation code the row needs another id, and the file name takes its place:
    // "/in/roto.json" is listed as "roto.json".
    DteFileResult unreadable = file_result("", DteResultCode::ERROR_INVALID_DATA);
    unreadable.file_path = "/in/roto.json";
    view->_sync_insert_json_files_onload(unreadable, "", "");

    EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"A", "B", "C", "D", "roto.json"}));
    // Five rows are shown but four are counted. A is the success, B and the unreadable file are
    // the two errors, C is discarded, and D has a code that belongs to no counter.
    EXPECT_EQ(presenter(view).counts().success, 1);
    EXPECT_EQ(presenter(view).counts().error, 2);
    EXPECT_EQ(presenter(view).counts().discarded, 1);
    // The total card sums the counters, 1 + 2 + 1 = 4, and so leaves out D although its row is
    // visible.
    EXPECT_EQ(card(view, "")->count_text(), "4");
    const ResultsTableRow* a = results(view).row_by_id("A");
    ASSERT_TRUE(a);
    // The type cell is built from the document type "03" and the suffix "-dte".
    EXPECT_EQ(a->values[4].toStdString(), "03-dte");
    EXPECT_EQ(a->values[6].toStdString(), "113.00");
    // Index 7 lies behind the seven displayed columns, which end at index 6. The business id
    // travels with the row but is not shown in the table.
    EXPECT_EQ(a->values[7].toStdString(), "2345678");
    EXPECT_EQ(a->tag.toStdString(), "success");
    const ResultsTableRow* d = results(view).row_by_id("D");
    // With no entry for its code, D shows the raw code as status text and gets no tag, hence no
    // colour and no match with a card that filters by tag.
    EXPECT_EQ(d->values[5].toStdString(), "ERROR_BATCH_FAILED");
    EXPECT_TRUE(d->tag.isEmpty());
    EXPECT_TRUE(results(view).row_by_id("B")->values[7].isEmpty()) << "business id only on successes";
    // The label shows the folder that the files came from, not the path of the last one.
    EXPECT_EQ(find<QLabel>(view, "lbl_source")->text().toStdString(), "/in");

    // Both successes were pushed into the workspace; the period was added once.
    EXPECT_EQ(workspace.calls, (std::vector<std::string>{"path_set 2025-01"}));
    // The last successful import, (2025, "01") and A, is what the workspace reselects.
    view->_restore_parent_dte_view_after_local_insert();
    EXPECT_EQ(workspace.calls, (std::vector<std::string>{"path_set 2025-01", "restore 2025-01 A"}));
}

// Covers two ways in which a workspace pointer in the options must not be used: it belongs to
// another business, or its object is destroyed while the window is still open. The results must be
// counted in the window all the same.
TEST_F(ImportWindowTest, TheWindowCallsBackOnlyIntoItsOwnBusinessWorkspaceWhileItLives)
{
    // The id differs from the store's business, for which the window imports.
    FakeWorkspace other(BigInt(999u));
    InsertFilesOptions o = local_options();
    o.update_dte_view = true;
    o.workspace = &other;
    JsonReaderInsertFilesView* view = open(o);
    view->_sync_insert_json_files_onload(file_result("A"), "", "");
    EXPECT_TRUE(other.calls.empty()) << "another business's workspace gets nothing";

    auto gone = std::make_unique<FakeWorkspace>(store->business_id());
    o.workspace = gone.get();
    JsonReaderInsertFilesView* second = open(o);
    // The window was built with a pointer to this object and now outlives it. It has to notice
    // that the workspace is gone before it calls back.
    gone.reset();
    second->_sync_insert_json_files_onload(file_result("A"), "", "");  // no crash, no call
    second->exit();
    // Counts are read through the presenter, which hangs on the view and not on the closed window.
    EXPECT_EQ(presenter(second).counts().success, 1);
}

// Drives the presenter directly with one row for each kind of answer, to pin how a status maps to
// a counter and to a row tag. The two do not always agree with the plain meaning of the word.
TEST_F(ImportWindowTest, StatusRowsAreColouredAndCountedByTheAuthoritysAnswer)
{
    InsertFilesOptions o = local_options();
    o.from_check_all_dte_mh_statuses = std::vector<DteTableRow>{};
    JsonReaderInsertFilesView* view = open(o);
    presenter(view).insert_status_rows({{"success", "S", "2025-01-02", "Valido", "", true},
                                        {"adjusted", "J", "2025-01-02", "Ajustado", "nota", true},
                                        {"rejected", "R", "2025-01-02", "Rechazado", "", true},
                                        {"error", "E", "2025-01-02", "Error", "", true},
                                        {"failed", "F", "2025-01-02", "timeout", "", true},
                                        {"waiting", "W", "2025-01-02", "espera", "", true}});
    // Success, adjusted and rejected make three, because each is a definite answer from the
    // authority. Error and failed make two, and waiting is counted in neither.
    EXPECT_EQ(presenter(view).counts().success, 3);
    EXPECT_EQ(presenter(view).counts().error, 2);
    auto tag = [&](const char* id) { return results(view).row_by_id(id)->tag.toStdString(); };
    EXPECT_EQ(tag("S"), "success");
    // An adjusted document counts as a success but is tagged as a warning, so counter and colour
    // differ for it.
    EXPECT_EQ(tag("J"), "warning");
    EXPECT_EQ(tag("R"), "success") << "a rejection is an answer: green here, red in the workspace";
    EXPECT_EQ(tag("E"), "error");
    EXPECT_EQ(tag("W"), "");
    EXPECT_EQ(results(view).row_by_id("J")->values, (std::vector<QString>{"J", "2025-01-02", "Ajustado", "nota"}));

    // No job is running here. Cancel alone is enough to make the presenter refuse rows that arrive
    // afterwards.
    view->cancel_process();
    presenter(view).insert_status_rows({{"success", "late", "2025-01-02", "Valido", "", true}});
    EXPECT_FALSE(results(view).contains("late")) << "rows after Cancel are dropped";
}

// The menu is built from the code of the selected row, so three rows with different codes are set
// up and their entries compared by object name, which does not depend on the language.
TEST_F(ImportWindowTest, TheRowMenuActsOnTheSelectedRowAndOffersWhatItsCodeAllows)
{
    JsonReaderInsertFilesView* view = open(local_options());
    view->_sync_insert_json_files_onload(file_result("OK"), "", "");
    DteFileResult duplicate = file_result("DUP", DteResultCode::ERROR_DUPLICATE_PERIOD);
    // The period in which the document is already stored. It is what the "view_current_period"
    // entry later shows in its dialog.
    duplicate.existing_period = "2024-11";
    view->_sync_insert_json_files_onload(duplicate, "", "");
    view->_sync_insert_json_files_onload(file_result("OUT", DteResultCode::DTE_NOT_BELONG), "", "");

    view->show_menu(QPoint(10, 10));
    EXPECT_FALSE(find<QMenu>(view, "row_menu")) << "nothing is selected";

    // Selects the row with the given id, opens the menu on it and returns its action names. The id
    // is first turned into a position in the displayed rows, as the selection works on model
    // indexes.
    auto actions_for = [&](const char* id) {
        const int row = results(view).shown_index_of(id);
        find<QTreeView>(view, "results_table")
            ->selectionModel()
            ->select(results(view).index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->show_menu(QPoint(10, 10));
        std::vector<std::string> names;
        if (QMenu* menu = find<QMenu>(view, "row_menu"))
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    names.push_back(a->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(actions_for("OK"), (std::vector<std::string>{"open_file", "copy_file_name", "copy_status"}));
    EXPECT_EQ(actions_for("DUP"), (std::vector<std::string>{"open_file", "copy_file_name", "copy_status",
                                                             "error_explanation", "view_current_period"}));
    // A document of another business gets an explanation but no entry to open its file.
    EXPECT_EQ(actions_for("OUT"), (std::vector<std::string>{"copy_file_name", "copy_status", "error_explanation"}));

    // The entries of the duplicate's menu.
    actions_for("DUP");
    // Triggers run in the order of the menu, so the explanation's dialog is recorded before the
    // one with the existing period.
    for (QAction* a : find<QMenu>(view, "row_menu")->actions())
        if (a->objectName() == "copy_status" || a->objectName() == "view_current_period" ||
            a->objectName() == "error_explanation")
            a->trigger();
    // In an import the copied status is the result code itself, unlike in the status check.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ERROR_DUPLICATE_PERIOD");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].kind, DialogRequest::Kind::Error);
    EXPECT_NE(dialogs[0].message.toStdString().find("ERROR_DUPLICATE_PERIOD"), std::string::npos);
    EXPECT_NE(dialogs[1].message.toStdString().find("2024-11"), std::string::npos);

    // A file that is not there.
    view->open_file("2025", "01", "OK", "", "SUCCESS", "/nowhere/OK.json");
    // The path does not exist, so the call ends in a dialog; as the newest request it is the last
    // one in the record.
    EXPECT_EQ(dialogs.back().message.toStdString(), tr("file_not_found"));
}

// A status row holds the authority's text as its detail, and that is what goes to the clipboard
// here, not the word "rejected".
TEST_F(ImportWindowTest, InTheStatusCheckCopyStatusCopiesTheDetail)
{
    InsertFilesOptions o = local_options();
    o.from_check_all_dte_mh_statuses = std::vector<DteTableRow>{};
    JsonReaderInsertFilesView* view = open(o);
    presenter(view).insert_status_rows({{"rejected", "R", "2025-01-02", "Documento rechazado", "", true}});
    find<QTreeView>(view, "results_table")
        ->selectionModel()
        ->select(results(view).index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->show_menu(QPoint(10, 10));
    std::vector<std::string> names;
    // Separators are not skipped here, so the comparison below also shows that this shorter menu
    // has none.
    for (QAction* a : find<QMenu>(view, "row_menu")->actions()) {
        names.push_back(a->objectName().toStdString());
        if (a->objectName() == "copy_status")
            a->trigger();
    }
    // Neither opening the file nor an explanation is offered for a rejected document, since this
    // mode lists answers and not imported files.
    EXPECT_EQ(names, (std::vector<std::string>{"copy_file_name", "copy_status"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Documento rechazado");
}

// Walks through the two filters and how they combine: a card narrows by tag, the query narrows
// within the card, and each can be lifted without the other being lost.
TEST_F(ImportWindowTest, CardsAndTheQueryFilterTheRowsAndTheTotalCardRestoresTheOrder)
{
    JsonReaderInsertFilesView* view = open(local_options());
    // The four rows arrive as one batch, the way a worker's results can be handed over, and not
    // through the single-row handler used further down.
    presenter(view).insert_import_rows({{file_result("AAAA-1111"), "", ""},
                                        {file_result("BBBB-2222", DteResultCode::ERROR_SIGNATURE), "", ""},
                                        {file_result("CCCC-3333"), "", ""},
                                        {file_result("DDDD-4444", DteResultCode::ERROR_ENVIRONMENT), "", ""}});
    // The cards and the search belong to the summary, so it has to be shown before either can be
    // used.
    view->toggle_results_view(true);
    EXPECT_TRUE(find<QFrame>(view, "cards_row")->isVisible());
    EXPECT_TRUE(find<ImportResultsPane>(view, "results_pane")->search_available());

    StatCard* card_error = card(view, "error");
    StatCard* card_success = card(view, "success");
    StatCard* card_total = card(view, "");
    // Both failed rows match although their codes differ, as the card filters by the tag "error"
    // and not by the code.
    card_error->on_click(card_error);
    EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"BBBB-2222", "DDDD-4444"}));
    EXPECT_TRUE(card_error->is_active());

    // Rows that arrive while the card is active are filtered as they come.
    view->_sync_insert_json_files_onload(file_result("EEEE-5555", DteResultCode::ERROR_SIGNATURE), "", "");
    view->_sync_insert_json_files_onload(file_result("FFFF-6666"), "", "");
    EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"BBBB-2222", "DDDD-4444", "EEEE-5555"}));

    // A query with or without its hyphens finds the same code.
    view->show_search_overlay();
    JsonReaderSearchView* search = find<JsonReaderSearchView>(view, "search_view");
    ASSERT_TRUE(search && search->is_shown());
    // Two spellings of one code: lower case with the hyphen, and upper case without it. Both have
    // to find DDDD-4444, so neither case nor hyphens may matter.
    for (const char* query : {"dddd-4444", "DDDD4444"}) {
        find<QLineEdit>(view, "search_dialog_entry")->setText(query);
        // Calls the handler of the Enter key directly, which applies the query at once.
        view->_on_search_enter();
        EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"DDDD-4444"})) << query;
    }
    // Closing the bar keeps the card's filter.
    search->hide();
    // The three error rows B, D and E are back, so only the query was dropped.
    EXPECT_EQ(shown_ids(view).size(), 3u);
    EXPECT_TRUE(card_error->is_active());

    // The success card re-attaches its rows at the end; the total card puts
    // every row back in the order of arrival.
    card_success->on_click(card_success);
    // One card is active at a time; clicking the success card has to release the error card.
    EXPECT_FALSE(card_error->is_active());
    EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"AAAA-1111", "CCCC-3333", "FFFF-6666"}));
    // The total card carries no tag, so it removes the filter instead of setting one.
    card_total->on_click(card_total);
    EXPECT_EQ(shown_ids(view), (std::vector<std::string>{"AAAA-1111", "BBBB-2222", "CCCC-3333", "DDDD-4444",
                                                          "EEEE-5555", "FFFF-6666"}));
}

// The pane has two splits: the console's, which the user chooses, and a compact one for the
// summary. The test sets the first, moves to the second, tries to drag the locked sash and
// returns, expecting the first ratio again.
TEST_F(ImportWindowTest, TheSummaryLocksTheSashAndTheConsoleGetsItsRatioBack)
{
    JsonReaderInsertFilesView* view = open(local_options());
    // Gives the layout time to settle, since a ratio can only be turned into pixels once the pane
    // has its real height.
    run_events_for(200);
    ImportResultsPane* pane = find<ImportResultsPane>(view, "results_pane");
    ASSERT_GT(pane->height(), 300);
    view->_apply_results_split(0.6, true, true);
    run_events_for(20);
    const double console_ratio = pane->console_ratio();
    // The tolerance is this tight because the ratio is remembered as given and not worked out
    // again from pixels.
    EXPECT_NEAR(console_ratio, 0.6, 1e-9);

    view->_sync_insert_json_files_onload(file_result("A"), "", "");
    view->toggle_results_view(true);
    run_events_for(200);
    const int compact = pane->sizes().first();
    // The compact split must give the table more than the 60 per cent it had beside the console.
    EXPECT_GT(compact, static_cast<int>(pane->height() * 0.6)) << "the summary keeps the table tall";
    // The switch remembers the sash (to the pixel); the compact split is not the console's.
    EXPECT_NEAR(pane->console_ratio(), console_ratio, 0.01);

    // A drag on the locked sash moves nothing.
    QSplitterHandle* handle = pane->handle(1);
    // The drag starts in the middle of the handle and is sent as raw mouse events, so it passes
    // through the handle's own event handling as a real one would.
    const QPointF at(handle->width() / 2.0, handle->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    const QPointF to = at - QPointF(0, 150);
    // A move reports no button of its own, but the left one as held down; without that it would be
    // no drag.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    run_events_for(50);
    // One pixel of slack covers rounding; a drag that worked would have moved the sash by up to
    // 150.
    EXPECT_NEAR(pane->sizes().first(), compact, 1);

    view->toggle_results_view(false);
    run_events_for(50);
    // The slack is wider here because the sizes are whole pixels and leave out the handle, while
    // the height includes it.
    EXPECT_NEAR(static_cast<double>(pane->sizes().first()) / pane->height(), console_ratio, 0.02);
    EXPECT_FALSE(pane->search_available());
    EXPECT_FALSE(find<QPushButton>(view, "btn_search")->isVisible());
}

// Checks that a split applied to a hidden window does not retry forever: it gives up after a fixed
// number of tries and leaves one warning.
TEST_F(ImportWindowTest, ASplitThatCannotBeMeasuredIsRetriedFortyTimesThenLeft)
{
    JsonReaderInsertFilesView* view = open(local_options());
    run_events_for(200);
    ImportResultsPane* pane = find<ImportResultsPane>(view, "results_pane");
    // Hiding the window is what keeps the pane from being measured, and it stays hidden to the
    // end, so each retry fails.
    view->insert_json_files_modal()->hide();
    // The capture has to start before the split is applied, or an early message would be lost.
    LogCapture log;
    view->_apply_results_split(0.5, false, false);
    // The retries happen after the call has returned, so the test waits for the message instead of
    // checking at once.
    ASSERT_TRUE(wait_until([&] { return log.contains("Skipping paned split apply after 40 retries"); }));
    EXPECT_EQ(log.count(QtWarningMsg, "Skipping paned split apply after 40 retries"), 1u);
    EXPECT_EQ(pane->split_retries(), 40);
}

// The folders exist before the window opens, so the tree is filled when it is built. The test then
// selects a node and finally tries a date range that cannot be downloaded.
TEST_F(ImportWindowTest, TheDownloadsTreeListsTheAccountFoldersAndAClickSelectsItsNode)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    const std::string address = "compras_2@laespiga.example";
    // Two months under one year: the tree must merge them into a single year node with two
    // children.
    fs::create_directories(downloads / address / "2025" / "01");
    fs::create_directories(downloads / address / "2025" / "02");
    InsertFilesOptions o = local_options();
    o.download_location = downloads.string();
    // With 1 the account folder bears the plain address, so the tree can list it without a key.
    o.dte_filters["export_decrypted_downloads"] = 1;
    o.emails_data[address] = {{"email", address}};
    JsonReaderInsertFilesView* view = open(o);

    // No synchronisation and no download history yet... but folders exist:
    // a download window has history, so the presets are offered.
    EXPECT_EQ(find<QComboBox>(view, "period_combo")->count(), 4);
    // With history present the current month is preselected, and the date fields stay hidden until
    // the custom period is chosen.
    EXPECT_EQ(view->period_option(), PeriodOption::current_month);
    auto* start_date = find<EnhancedDateEntry>(view, "start_date_entry");
    EXPECT_FALSE(start_date->isVisible());

    auto* tree = find<QTreeWidget>(view, "downloads_tree");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* account = tree->topLevelItem(0);
    EXPECT_EQ(account->text(0).toStdString(), address);
    ASSERT_EQ(account->childCount(), 1);
    QTreeWidgetItem* year = account->child(0);
    EXPECT_EQ(year->childCount(), 2);
    // Does what a click on the year node does, including making the button for the selection
    // visible.
    view->treeview_filter_set_selected(year);
    const std::optional<DownloadTreeSelection>& selection = find<ImportPeriodsPane>(view, "filter_frame")->selection();
    ASSERT_TRUE(selection);
    // The selection is the path from the account down to the chosen node, so a year gives two
    // parts: the address and "2025".
    EXPECT_EQ(selection->parts(), (std::vector<std::string>{address, "2025"}));
    EXPECT_TRUE(find<QPushButton>(view, "btn_second")->isVisible());

    // A custom range whose start is after its end starts nothing.
    view->set_period_option(PeriodOption::custom_period);
    EXPECT_TRUE(start_date->isVisible());
    // The range runs from 1 March back to 1 February. Both dates are valid by themselves; only
    // their order is wrong.
    start_date->set_date(QDate(2025, 3, 1));
    find<EnhancedDateEntry>(view, "end_date_entry")->set_date(QDate(2025, 2, 1));
    view->download_json_from_email();
    // One dialog in the whole test, which also shows that opening the window and choosing a node
    // raised none.
    EXPECT_EQ(dialog_titles(), (std::vector<std::string>{tr("invalid_date_range_title")}));
    // The check comes before the start, so the window stays ready for a corrected range.
    EXPECT_FALSE(view->worker_running());
    EXPECT_TRUE(find<QPushButton>(view, "btn_start")->isEnabled());
}

// Without the key the enciphered account folders cannot be read: the window
// opens with an empty tree and the custom period, and says why in the log.
TEST_F(ImportWindowTest, WithoutTheKeyTheDownloadsTreeOfEncipheredFoldersStaysEmpty)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    const std::string address = "compras_2@laespiga.example";
    // The folder name is made with the session's real keys, so it is a name that could be read if
    // the key were there.
    const std::string folder = ok_value(DownloadFolderModel::account_folder_name(
        address, false, SecurityModel(Session::instance().model_context().keys())));
    fs::create_directories(downloads / folder / "2025" / "01");
    InsertFilesOptions o = local_options();
    o.download_location = downloads.string();
    o.dte_filters["export_decrypted_downloads"] = 0;
    // The account is filed under the enciphered folder name, while the entry itself holds the
    // plain address.
    o.emails_data[folder] = {{"email", address}};

    // The default provider is kept aside and replaced by an empty one for the time the window
    // opens, which is when the tree is read.
    const std::shared_ptr<KeyProvider> keys = KeyProvider::default_provider();
    KeyProvider::set_default_provider(std::make_shared<InMemoryKeyProvider>());
    LogCapture log;
    JsonReaderInsertFilesView* view = open(o);
    // Put back before the checks, because the provider is global and would otherwise stay empty
    // for the tests that follow.
    KeyProvider::set_default_provider(keys);

    EXPECT_EQ(find<QTreeWidget>(view, "downloads_tree")->topLevelItemCount(), 0);
    // Folders that cannot be listed count as no history, so the window falls back to the custom
    // period.
    EXPECT_EQ(view->period_option(), PeriodOption::custom_period);
    EXPECT_GE(log.count(QtWarningMsg, "The downloaded accounts cannot be listed"), 1u);
}

// Calls the two mail jobs directly with something missing each time. Each must refuse with one
// dialog, before it touches the buttons, starts a worker or takes the business's slot.
TEST_F(ImportWindowTest, TheMailJobsStartOnlyWithADownloadFolderAndForSelectedWithATreeNode)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    const std::string address = "compras@laespiga.example";
    fs::create_directories(downloads / address / "2025" / "01");
    struct Case {
        const char* name;
        bool synchronizer;
        bool folder_exists;
        // Empty asks for the whole period, "selected" for the node chosen in the tree. No case
        // chooses a node.
        std::string target;
        const char* message_key;
    };
    const Case cases[] = {
        {"download, no folder", false, false, "", "downloads_folder_not_found"},
        {"synchronisation, no folder", true, false, "", "downloads_folder_not_found"},
        {"download of the selection, none chosen", false, true, "selected", "select_an_email_or_date_in_treeview"},
        {"synchronisation of the selection, none chosen", true, true, "selected",
         "select_an_email_or_date_in_treeview"},
    };
    for (const Case& c : cases) {
        // The fixture keeps the dialogs of earlier cases, so they are dropped to let the size
        // check count this case alone.
        dialogs.clear();
        InsertFilesOptions o = local_options();
        o.from_email = true;
        o.synchronizer = c.synchronizer;
        // The missing folder is a path below the real one that is never created.
        o.download_location = c.folder_exists ? downloads.string() : (downloads / "gone").string();
        o.dte_filters["export_decrypted_downloads"] = 1;
        o.emails_data[address] = {{"email", address}};
        JsonReaderInsertFilesView* view = open(o);
        if (c.synchronizer)
            view->insert_json_from_synchronizer(c.target);
        else
            view->download_json_from_email(c.target);
        // Fatal on purpose: the next lines index the first dialog and need it to exist.
        ASSERT_EQ(dialogs.size(), 1u) << c.name;
        EXPECT_EQ(dialogs[0].title.toStdString(), "Error") << c.name;
        EXPECT_EQ(dialogs[0].message.toStdString(), tr(c.message_key)) << c.name;
        EXPECT_FALSE(view->worker_running()) << c.name;
        EXPECT_TRUE(find<QPushButton>(view, "btn_start")->isEnabled()) << c.name;
        EXPECT_FALSE(find<QPushButton>(view, "btn_cancel")->isEnabled()) << c.name;
        // A slot left taken by a refused start would block every later store job of this business.
        EXPECT_FALSE(BusinessJobGuard::is_busy(store->business_id())) << c.name;
    }
}
