/*
 * Runs the workspace's actions on filed DTEs from start to end: row menus, deleting a DTE or a
 * whole period, moving between months, PDFs, saving and copying. A test files DTEs, opens the
 * window, selects nodes or rows, calls the view's action and checks the messages, the tree and
 * table, and the files on disk. `dialogs` is usually cleared just before the step whose messages
 * matter. The typed confirmation blocks its caller, so its answers are scheduled on a timer before
 * the action that opens it.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/views/workspace/dte_move_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "tests/support/pdf_fixture.h"
#include "tests/views_workspace/workspace_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

class WorkspaceOperations : public WorkspaceTest {
protected:
    fs::path month_file(const std::string& y, const std::string& m) const
    {
        // For "2025" and "03": 2025/dte-2025-03.json under the DTE folder.
        return fx.dtes_folder() / y / ("dte-" + y + "-" + m + ".json");
    }
    // The typed confirmation answered with each text in turn (then cancelled).
    void answer_confirmation(std::vector<QString> texts)
    {
        // Shared, because the step is copied into a std::function and each run must take the next
        // text from the same list.
        auto pending = std::make_shared<std::vector<QString>>(std::move(texts));
        // The step holds itself only weakly; the pending timer holds it, so
        // the chain is freed once it stops rescheduling.
        auto step = std::make_shared<std::function<void()>>();
        const auto later = [](const std::shared_ptr<std::function<void()>>& s) {
            // The timer's lambda holds the step by a strong reference. Between two runs this is
            // what keeps it alive, since the local `step` ends with this function.
            QTimer::singleShot(10, [s] { (*s)(); });
        };
        *step = [pending, weak = std::weak_ptr<std::function<void()>>(step), later] {
            const auto self = weak.lock();
            if (!self)
                return;
            QDialog* dialog = nullptr;
            // The dialog is looked for among the top-level widgets, as the test has no pointer to
            // it: it is created inside the action that is still running.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "confirm_delete_period" && w->isVisible())
                    dialog = static_cast<QDialog*>(w);
            if (!dialog) {
                // Not open yet, so look again in 10 ms. The action that opens the dialog should
                // therefore follow right after the answers are scheduled.
                later(self);
                return;
            }
            if (pending->empty()) {
                // Every text has been tried and the dialog is still open. Cancelling lets the
                // blocked action return; without it the test would hang.
                dialog->findChild<QPushButton*>("confirm_cancel")->click();
                return;
            }
            dialog->findChild<QLineEdit*>("confirm_entry")->setText(pending->front());
            pending->erase(pending->begin());
            dialog->findChild<QPushButton*>("confirm_ok")->click();
            // Still visible after OK means the text was refused: the next run types the next one
            // or cancels. After an accepted text nothing is scheduled and the step is freed.
            if (dialog->isVisible())
                later(self);
        };
        later(step);
    }
    // The year's totals record of a DTE type.
    std::optional<Json> year_record(const std::string& y, const std::string& type)
    {
        // The month is only an argument the model requires; the record read is the whole year's,
        // as the tests for March and April show.
        JsonReaderDteTotalsModel totals(fx.context(), y, "01", fx.business_id(), type);
        return totals.get_document_totals_year();
    }
};

}  // namespace

TEST_F(WorkspaceOperations, RowMenusDependOnTheSelectionAndItsCategory)
{
    Json adjusted = purchase(2, "2025-03-15");
    // The status is written into the DTE before filing, so the adjustment entry can be tested
    // without a query. An empty list of adjustments is enough for it.
    adjusted["_merovan"] = {{"mh_status", {{"status", "adjusted"}, {"details", "Ajustado"}, {"ajustes", Json::array()}}}};
    file({purchase(1, "2025-03-14"), adjusted, sale(3, "2025-03-16")});
    open();
    // No node is chosen first: after opening, the table already shows these purchases.
    select_rows({code(1)});
    view->treeview_json_table_show_menu({10, 10});
    // The whole list in order, so an entry that appears without reason fails too; row_adjustments
    // must not be there for this DTE.
    EXPECT_EQ(actions(menu("row_menu")),
              (QStringList{"row_open_file", "row_copy_file_name", "row_check_status", "row_move"}));
    close_menus();
    // The shown DTE is adjusted: the adjustment entry.
    select_rows({code(2)});
    view->treeview_json_table_show_menu({10, 10});
    EXPECT_TRUE(actions(menu("row_menu")).contains("row_adjustments"));
    action(menu("row_menu"), "row_copy_file_name")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), code(2));
    close_menus();

    // A sale has no move entry.
    choose(node("2025", "dte-2025-03.json", "Ventas Contribuyentes"));
    select_rows({code(3)});
    view->treeview_json_table_show_menu({10, 10});
    EXPECT_FALSE(actions(menu("row_menu")).contains("row_move"));
    close_menus();

    // Several rows: the extract entries, but not for a whole period.
    choose(node("2025", "dte-2025-03.json", "Compras"));
    select_rows({code(1), code(2)});
    // The state keeps the ids of all selected rows, in the order of the table here.
    EXPECT_EQ(state().selected_items, (std::vector<std::string>{code(1), code(2)}));
    view->treeview_json_table_show_menu({10, 10});
    EXPECT_EQ(actions(menu("row_menu")), (QStringList{"row_extract_dtes", "row_extract_excel"}));
    close_menus();
    choose(node("2025", "dte-2025-03.json"));
    select_rows({code(1), code(3)});
    // Menus shown before may still exist, so the count is compared instead of looking for a menu:
    // it must not grow when the message appears in its place.
    const int before = static_cast<int>(window()->findChildren<QMenu*>("row_menu").size());
    dialogs.clear();
    view->treeview_json_table_show_menu({10, 10});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "Debes seleccionar una categoría");
    EXPECT_EQ(static_cast<int>(window()->findChildren<QMenu*>("row_menu").size()), before);
}

TEST_F(WorkspaceOperations, DeletesTheShownDteFromItsOwnPeriodAndNamesItWithSeveralRowsSelected)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-03-15"), purchase(3, "2025-04-02")});
    open();
    choose(node("2025", "dte-2025-03.json", "Compras"));
    select_rows({code(1)});
    // Selecting a single row makes it the shown DTE, and delete_document acts on that one, not on
    // the node chosen later.
    ASSERT_EQ((*state().dte)["identificacion"]["codigoGeneracion"], code(1));
    // A category of another period chosen since: the DTE goes from March.
    choose(node("2025", "dte-2025-04.json", "Compras"));
    dialogs.clear();
    view->delete_document();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_TRUE(dialogs[0].message.contains(QString::fromStdString(code(1))));  // not the selected row: named
    // The delete went to March, where the shown DTE is filed, though April was the chosen node.
    // April's DTE must be untouched.
    EXPECT_EQ(stored("2025", "03"), std::vector<std::string>{code(2)});
    EXPECT_EQ(stored("2025", "04"), std::vector<std::string>{code(3)});
    EXPECT_FALSE(state().dte);

    // Several rows selected: the question names the DTE that goes; "No" keeps it.
    choose(node("2025", "dte-2025-03.json", "Compras"));
    select_rows({code(2)});
    // Filed in the store while the window is open, so the node is chosen again below to load the
    // new row.
    file({purchase(4, "2025-03-20")});
    choose(node("2025", "dte-2025-03.json", "Compras"));
    select_rows({code(2)});
    // Row 2 was selected alone just before, which made it the shown DTE. Adding row 4 must not
    // change that, so the question names row 2.
    select_rows({code(2), code(4)});
    answer = QStringLiteral("No");
    dialogs.clear();
    view->delete_document();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].message.startsWith("¿Estás seguro de que quieres eliminar este DTE?"));
    EXPECT_TRUE(dialogs[0].message.contains(QString::fromStdString(code(2))));
    // After "No" both DTEs are still filed; the same call with "Sí" then removes only the shown
    // one.
    EXPECT_EQ(stored("2025", "03").size(), 2u);
    answer = QStringLiteral("Sí");
    view->delete_document();
    EXPECT_EQ(stored("2025", "03"), std::vector<std::string>{code(4)});
    EXPECT_FALSE(rows()->has_row(code(2)));
}

TEST_F(WorkspaceOperations, DeletingTheLastDteRemovesItsPeriodWithoutAsking)
{
    // The 2024 DTE belongs to another year, so the test can see that removing 2025 leaves it
    // alone.
    file({purchase(1, "2025-03-14"), purchase(2, "2024-12-02")});
    // Storing a PDF creates the month's own folder, 2025/03. It gives the delete something more to
    // clear than the month file.
    store_pdf("2025", "03", code(1), make_pdf({{612, 792, "Factura"}}));
    open();
    EXPECT_TRUE(fs::exists(fx.dtes_folder() / "2025" / "03"));
    select_rows({code(1)});
    dialogs.clear();
    view->delete_document();
    EXPECT_EQ(dialogs.size(), 1u);  // the question only
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
    // The folder goes along with its PDF, otherwise the year's folder could not be removed either.
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025" / "03"));
    EXPECT_FALSE(node("2025"));  // the last period of its year: the year goes too
    EXPECT_FALSE(fs::exists(fx.dtes_folder() / "2025"));
    EXPECT_FALSE(state().file_year);
    EXPECT_TRUE(node("2024", "dte-2024-12.json"));
}

TEST_F(WorkspaceOperations, TheTypedConfirmationGuardsThePeriodDelete)
{
    // Two purchases of type 03 in different months and one credit note of type 05 in March.
    // Deleting March must lower the first total and remove the second.
    file({purchase(1, "2025-03-14"), dte_fixture("delivered/05_nota_credito", 2, "2025-03-20"),
          purchase(3, "2025-04-02")});
    open();
    ASSERT_TRUE(year_record("2025", "03"));
    // Two purchases of 116.00 each, March and April: 232.00 for the year.
    EXPECT_DOUBLE_EQ((*year_record("2025", "03"))["montoTotalOperacion"].get<double>(), 232.0);
    ASSERT_TRUE(year_record("2025", "05"));
    choose(node("2025", "dte-2025-03.json"));
    // Lower case: refused, nothing removed; then cancelled.
    answer_confirmation({QStringLiteral("eliminar dtes")});
    view->treeview_path_delete("2025", "dte-2025-03.json", false, true);
    EXPECT_TRUE(fs::exists(month_file("2025", "03")));
    EXPECT_TRUE(node("2025", "dte-2025-03.json"));
    ASSERT_FALSE(dialogs.empty());
    // The refusal is the last message: cancelling afterwards adds none.
    EXPECT_EQ(dialogs.back().message, "El texto ingresado no coincide. Por favor, intenta nuevamente");

    // Blanks around the right text are accepted.
    dialogs.clear();
    answer_confirmation({QStringLiteral("  Eliminar DTEs ")});
    view->treeview_path_delete("2025", "dte-2025-03.json", false, true);
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
    EXPECT_FALSE(node("2025", "dte-2025-03.json"));
    EXPECT_TRUE(node("2025", "dte-2025-04.json"));
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "Periodo eliminado exitosamente");
    EXPECT_FALSE(state().file_year);
    EXPECT_EQ(shown()->rowCount(), 0);
    // The year's totals lost the March purchase once; April's stays.
    const auto cfe = year_record("2025", "03");
    ASSERT_TRUE(cfe);
    // 232.00 less the March purchase of 116.00. Subtracting it twice would give 0 here.
    EXPECT_DOUBLE_EQ((*cfe)["montoTotalOperacion"].get<double>(), 116.0);
    // The only type 05 DTE of the year was in March, so its record disappears instead of staying
    // at zero.
    EXPECT_FALSE(year_record("2025", "05"));
    // The same purchases can be filed again, without a duplicate-period error.
    file({purchase(1, "2025-03-14")});
    EXPECT_EQ(stored("2025", "03"), std::vector<std::string>{code(1)});
}

// The year's totals file held open elsewhere: the period delete still ends
// as a delete (panels cleared, success said) and warns about the totals file,
// whose year keeps its node and dashboard as a new opening would list them.
TEST_F(WorkspaceOperations, AYearTotalsFileInUseStillFinishesThePeriodDeleteAndSaysSo)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2024-12-02")});
    open();
    choose(node("2025", "dte-2025-03.json"));  // the period's node, as its context menu leaves it
    select_rows({code(1)});
    ASSERT_TRUE(state().dte);
    // A file in the way of the totals file's removal, as a program holding it open would be.
    const fs::path blocker = fx.dtes_folder() / "2025" / "dte-2025-totals.json.deleting";
    fs::create_directories(blocker);
    // A folder with something in it cannot be taken away by a plain remove, so it really stays in
    // the way.
    test::write_file(blocker / "x", "x");

    dialogs.clear();
    answer_confirmation({QStringLiteral("Eliminar DTEs")});
    view->treeview_path_delete("2025", "dte-2025-03.json", false, true);
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
    EXPECT_FALSE(node("2025", "dte-2025-03.json"));
    EXPECT_FALSE(state().file_year);
    EXPECT_FALSE(state().dte);
    EXPECT_EQ(shown()->rowCount(), 0);
    EXPECT_TRUE(text_panel()->toPlainText().isEmpty());
    // Asserted because the next line reads the last but one entry.
    ASSERT_GE(dialogs.size(), 2u);
    // The order matters: success is told first, then the warning about the totals file.
    EXPECT_EQ(dialogs[dialogs.size() - 2].message, "Periodo eliminado exitosamente");
    EXPECT_EQ(dialogs.back().kind, DialogRequest::Kind::Warning);
    EXPECT_EQ(dialogs.back().title, "Advertencia");
    EXPECT_EQ(dialogs.back().message,
              QString::fromUtf8("El periodo se eliminó, pero el archivo de totales del año 2025 está en uso por otro "
                                "proceso y no se pudo eliminar."));
    // The month's node is gone but the year stays with its dashboard, as its totals file still
    // exists.
    EXPECT_EQ(children(node("2025")), QStringList{"Resumen"});
    EXPECT_TRUE(node("2024", "dte-2024-12.json"));
    // The removed node's neighbour (here the year's dashboard) is not chosen in its place.
    EXPECT_FALSE(tree()->currentItem());
    EXPECT_EQ(view->view(), JsonReaderDteView::View::Table);
}

TEST_F(WorkspaceOperations, APeriodIsNotDeletedWhileAJobWritesTheBusinessStore)
{
    file({purchase(1, "2025-03-14"), purchase(3, "2025-04-02")});
    open();
    choose(node("2025", "dte-2025-03.json"));
    // Plays a running synchronization: while the ticket is held the business's store counts as
    // busy.
    auto ticket = BusinessJobGuard::try_acquire(fx.business_id(), BusinessJobGuard::JOB_SYNCHRONIZATION);
    ASSERT_TRUE(ticket);
    // The text is the right one, so the held ticket is the only thing that can stop this delete.
    answer_confirmation({QStringLiteral("Eliminar DTEs")});
    view->treeview_path_delete("2025", "dte-2025-03.json", false, true);
    EXPECT_TRUE(fs::exists(month_file("2025", "03")));
    EXPECT_TRUE(node("2025", "dte-2025-03.json"));
    ASSERT_FALSE(dialogs.empty());
    // The job's name comes from the catalogue, so the check follows a change in its wording.
    const std::string job =
        TranslationsModel::builtin_catalogue()["es"][BusinessJobGuard::JOB_SYNCHRONIZATION].get<std::string>();
    EXPECT_TRUE(dialogs.back().message.contains(QString::fromStdString(job))) << dialogs.back().message.toStdString();

    // Once the job has ended the same delete goes through.
    ticket->release();
    dialogs.clear();
    answer_confirmation({QStringLiteral("Eliminar DTEs")});
    view->treeview_path_delete("2025", "dte-2025-03.json", false, true);
    EXPECT_FALSE(fs::exists(month_file("2025", "03")));
}

TEST_F(WorkspaceOperations, MovesThePurchaseTheDialogWasOpenedForWithItsDateSource)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-03-15"), sale(3, "2025-03-16")});
    open();
    choose(node("2025", "dte-2025-03.json", "Compras"));
    select_rows({code(1)});
    // Copied out of the optional before the dialog opens, as the caller of the move supplies the
    // row's values.
    const auto values = *view->treeview_json_table_get_values(code(1));
    view->open_move_dte_modal(code(1), values);
    ASSERT_TRUE(move_dialog());
    EXPECT_EQ(move_list("move_year")->currentText(), "2025");
    EXPECT_EQ(move_list("move_month")->currentText(), "03");
    // A second dialog is refused.
    dialogs.clear();
    // Asked for another DTE while the first dialog is open: the message appears and the first
    // dialog stays, as the next steps confirm it.
    view->open_move_dte_modal(code(2), *view->treeview_json_table_get_values(code(2)));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "Solo puedes mover un DTE a la vez.");
    // The same period is refused by the dialog.
    dialogs.clear();
    confirm_move();
    EXPECT_EQ(dialogs.back().message, "El periodo de destino debe ser diferente del periodo actual.");
    // A refused period leaves the dialog open, so another month can be chosen in it.
    ASSERT_TRUE(move_dialog());

    // Another row and another node chosen meanwhile; then April is confirmed.
    select_rows({code(2)});
    choose(node("2025", "dte-2025-03.json", "Ventas Contribuyentes"));
    move_list("move_month")->setCurrentText("04");
    dialogs.clear();
    confirm_move();
    // The dialog goes away through the event loop, so events run before checking that it is gone.
    run_events_for(20);
    EXPECT_FALSE(move_dialog());
    EXPECT_EQ(dialogs.back().message, "DTE movido exitosamente a dte-2025-04");
    EXPECT_EQ(dialogs.back().title, QString::fromUtf8("\u00c9xito"));  // in the session's language
    EXPECT_EQ(stored("2025", "04"), std::vector<std::string>{code(1)});
    EXPECT_EQ(stored("2025", "03", "_purchases"), std::vector<std::string>{code(2)});
    // The DTE was issued in March, so April was the user's choice and is marked as such. Moving it
    // back to March below sets the mark to "DTE" again.
    EXPECT_EQ(JsonUtils::get_string((*stored_dte("2025", "04", code(1)))["_merovan"], "date_source"), "USER");
    // The new month takes its place before the year's dashboard.
    EXPECT_EQ(children(node("2025")), (QStringList{"dte-2025-03.json", "dte-2025-04.json", "Resumen"}));

    // Back to its issue month: "DTE".
    choose(node("2025", "dte-2025-04.json", "Compras"));
    select_rows({code(1)});
    view->open_move_dte_modal(code(1), *view->treeview_json_table_get_values(code(1)));
    move_list("move_month")->setCurrentText("03");
    confirm_move();
    run_events_for(20);
    EXPECT_EQ(JsonUtils::get_string((*stored_dte("2025", "03", code(1)))["_merovan"], "date_source"), "DTE");
    EXPECT_FALSE(node("2025", "dte-2025-04.json"));  // emptied by the move
}

TEST_F(WorkspaceOperations, ShowsSavesAndReplacesTheStoredPdf)
{
    file({purchase(1, "2025-03-14"), purchase(2, "2025-03-15")});
    // Two pages, so the page text "1 / 2" tells this PDF from the one-page replacement used later.
    store_pdf("2025", "03", code(1), make_pdf({{612, 792, "Uno"}, {612, 792, "Dos"}}));
    open();
    select_rows({code(1)});
    view->switch_show_hide_dte("show_dte");
    view->switch_json_pdf();
    ASSERT_TRUE(pdf_viewer());
    EXPECT_TRUE(pdf_viewer()->has_image());
    EXPECT_EQ(pdf_viewer()->page_text(), "1 / 2");

    // Saved deciphered, under the code's name, then opened.
    const auto target = fx.data_path().parent_path() / "copia.pdf";
    file_answer = QString::fromStdString(target.string());
    view->open_file();
    ASSERT_FALSE(file_requests.empty());
    EXPECT_EQ(file_requests.back().proposed_name.toStdString(), code(1) + ".pdf");
    // The saved copy starts with the PDF signature, so it was deciphered on the way out, unlike
    // the stored file checked below.
    EXPECT_EQ(AtomicFile::read(target)->substr(0, 5), "%PDF-");
    ASSERT_FALSE(opened.empty());
    // Nothing is really started: the fixture's runner only recorded the command, which must name
    // the saved file.
    EXPECT_TRUE(opened.back().contains("copia.pdf"));

    // A PDF on screen: replacing asks first; "No" keeps it.
    const auto replacement = fx.data_path().parent_path() / "nuevo.pdf";
    std::ofstream(replacement, std::ios::binary) << make_pdf({{300, 300, "Nuevo"}});
    // The same answer now serves the dialog that picks a file to insert.
    file_answer = QString::fromStdString(replacement.string());
    answer = QStringLiteral("No");
    dialogs.clear();
    view->insert_pdf();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "¿Deseas continuar? Esto sobrescribirá el PDF actual asociado.");
    EXPECT_EQ(pdf_viewer()->page_text(), "1 / 2");
    answer = QStringLiteral("Sí");
    view->insert_pdf();
    EXPECT_EQ(pdf_viewer()->page_text(), "1 / 1");
    // Stored enciphered in the category folder.
    const auto stored_pdf = fx.dtes_folder() / "2025" / "03" / "PURCHASES" / (code(1) + ".pdf");
    ASSERT_TRUE(fs::exists(stored_pdf));
    // The stored bytes must not start with the PDF signature, which shows that they were
    // enciphered.
    EXPECT_NE(AtomicFile::read(stored_pdf)->substr(0, 5), "%PDF-");

    // A DTE without a PDF, in the PDF view: the label; no question before inserting.
    select_rows({code(2)});
    // The PDF view stays on when another row is selected, so the choice of row loads that DTE's
    // PDF, or a message when it has none.
    EXPECT_EQ(pdf_viewer()->message_text(), QString::fromStdString("No hay archivo PDF asociado para " + code(2)));
    dialogs.clear();
    view->insert_pdf();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(pdf_viewer()->has_image());

    // A stored PDF that does not decipher.
    std::ofstream(stored_pdf, std::ios::binary | std::ios::trunc) << "garbage";
    select_rows({code(1)});
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "Error al abrir el archivo PDF.");
}

TEST_F(WorkspaceOperations, AStoredPdfWithTheCredentialStoreGoneIsAnErrorNotACrash)
{
    file({purchase(1, "2025-03-14")});
    store_pdf("2025", "03", code(1), make_pdf({{612, 792, "Uno"}}));
    open();
    select_rows({code(1)});
    view->switch_show_hide_dte("show_dte");
    const auto stored_pdf = fx.dtes_folder() / "2025" / "03" / "PURCHASES" / (code(1) + ".pdf");
    // The bytes before the failure, compared at the end to prove that the failed opening changed
    // nothing.
    const std::optional<std::string> stored = AtomicFile::read(stored_pdf);
    ASSERT_TRUE(stored);
    // The default provider is shared by the whole process, so the current one is kept to be put
    // back.
    const std::shared_ptr<KeyProvider> saved = KeyProvider::default_provider();
    auto gone = std::make_shared<InMemoryKeyProvider>();
    // From here the provider answers with this failure. The PDF was stored earlier with the
    // working one, so only the reading is affected.
    gone->set_failure("The name org.freedesktop.secrets was not provided");
    KeyProvider::set_default_provider(gone);
    dialogs.clear();
    view->switch_json_pdf();
    // Restored before the assertions: a failed ASSERT leaves the test at once and would pass the
    // failing provider on to later tests.
    KeyProvider::set_default_provider(saved);
    ASSERT_FALSE(dialogs.empty());
    // The same message as for a file that does not decipher; the provider's own text is not shown
    // in it.
    EXPECT_EQ(dialogs.back().message, "Error al abrir el archivo PDF.");
    // The stored PDF is untouched.
    EXPECT_EQ(AtomicFile::read(stored_pdf), stored);
}

TEST_F(WorkspaceOperations, SavesTheShownDteAsPlainJsonAndCopiesItsPieces)
{
    file({purchase(1, "2025-03-14")});
    open();
    const auto target = fx.data_path().parent_path() / "dte.json";
    file_answer = QString::fromStdString(target.string());
    // No row is selected first: after opening, the only DTE is already the shown one.
    view->open_file();
    const Json saved = *JsonUtils::parse(*AtomicFile::read(target));
    // The program's own block is left out of the saved file. It is taken from a copy, as the next
    // check on the shown DTE proves.
    EXPECT_FALSE(saved.contains("_merovan"));
    EXPECT_TRUE(state().dte->contains("_merovan"));  // the shown DTE keeps it
    // Accented letters are written as they are; an escaped form of the "í" would not be found by
    // this search.
    EXPECT_NE(AtomicFile::read(target)->find("Panadería"), std::string::npos);

    view->switch_show_hide_dte("show_dte");
    view->text_panel_dte_copy();
    QMenu* copy = menu("dte_copy_menu");
    EXPECT_EQ(actions(copy), (QStringList{"copy_dte_complete", "copy_codigo_generacion", "copy_numero_control",
                                          "copy_identificacion", "copy_emisor", "copy_receptor", "copy_mh_status"}));
    // A known text goes in first, so an entry that copies nothing can be told from one that copies
    // an empty text.
    QApplication::clipboard()->setText("antes");
    action(copy, "copy_mh_status")->trigger();  // never queried: the clipboard stays
    EXPECT_EQ(QApplication::clipboard()->text(), "antes");
    action(copy, "copy_dte_complete")->trigger();
    // The complete copy equals what the panel shows, formatting included.
    EXPECT_EQ(QApplication::clipboard()->text(), text_panel()->toPlainText());
    close_menus();
}
