/*
 * Runs the annex editor through whole user actions: moving with the keyboard, choosing options,
 * typing, pasting, undoing, exporting, importing and filling in predictions. Each test opens an
 * editor through the shared fixture or the launch, acts on its widgets, and reads the outcome from
 * the sheet model, the dialog log or the written file. Direct effects are read after settle, while
 * jobs under a progress window are awaited with wait_until and job_running. The last test starts
 * one step earlier: a launch controller gathers DTE rows and predictions and opens the same editor
 * through an opener.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QDialog>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>

#include <fstream>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/annex/annex_launch_controller.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/views/annex/json_reader_annexes_opener.h"
#include "merovan/views/widgets/theme_manager.h"
#include "tests/annex/sheet_test_support.h"
#include "tests/views_annex/annex_editor_support.h"

using namespace merovan;
using namespace merovan::test;

namespace {

const std::string P = "_purchases";

AnnexCell amount(const char* text)
{
    // The parse result is used without a check, so the text must be a valid number.
    return *Decimal::from_string(text);
}

// A purchase as a DTE row holds it, with its classifications chosen.
AnnexRow purchase_row(const std::string& doc, const std::string& provider, bool classified = true)
{
    // One cell for each column from A to W, so index 9 is J, 13 is N and 15 is P. Cells not set
    // below stay empty strings.
    AnnexRow row(23, AnnexCell(std::string()));
    row[0] = std::string("05/03/2025");
    row[1] = std::string("4");
    row[2] = std::string("03");
    row[3] = doc;
    row[4] = provider;
    row[5] = "Proveedor " + provider;
    // Columns G to O hold numbers, not text, so they all start as a decimal zero before three of
    // them get their amounts.
    for (int c = 6; c <= 14; ++c)
        row[static_cast<std::size_t>(c)] = amount("0");
    // The three amounts agree with the sheet's own totals: 100 in J gives 13 in N at 13 percent,
    // and O adds up the amounts without N, which is 100 again.
    row[9] = amount("100");
    row[13] = amount("13");
    row[14] = amount("100");
    if (classified) {
        // Three of the classifications carry code and text, as the dropdowns show them, and the
        // fourth only its code. The export reduces both forms to the code.
        row[16] = std::string("1 Gravada");
        row[17] = std::string("1 Costo");
        row[18] = std::string("2 Comercio");
        row[19] = std::string("5");
    }
    row[20] = std::string("3");
    return row;
}

// Splits a file at its CRLF line ends. A line end at the very end adds no empty record: in
// "a\r\nb\r\n" the start moves from 0 to 3 to 6, which is the size, and the loop stops with two
// records. An empty line in between is kept as an empty record.
std::vector<std::string> records_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // Without a further line end, the position is npos and the length exceeds what is left, so
        // substr takes the rest of the text; the check below then ends the loop.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return out;
}

TEST_F(AnnexEditorTest, AnEmptyEditorShowsTheAnnexConfiguration)
{
    auto* e = open(request("_purchases", P));
    QWidget* w = e->json_reader_annexes_view();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Anexos de Impuestos F07");
    EXPECT_EQ(child<QLabel>(e, "annex_title")->text(), "Compras | 2025-03 | (2345678)");
    EXPECT_EQ(button(e, "btn_generate_csv")->text(), "Generar CSV");
    EXPECT_EQ(button(e, "btn_generate_excel")->text(), "Generar Excel");
    EXPECT_EQ(button(e, "btn_load_csv")->text(), "Cargar CSV");
    EXPECT_EQ(ThemeManager::style_of(button(e, "btn_load_csv")), "info");
    EXPECT_EQ(button(e, "btn_add_row")->text(), "➕ Agregar Fila");
    EXPECT_EQ(ThemeManager::style_of(button(e, "btn_add_row")), "success");
    EXPECT_EQ(ThemeManager::style_of(button(e, "btn_remove_row")), "danger");
    EXPECT_EQ(ThemeManager::style_of(button(e, "btn_help")), "warning");

    AnnexSheetView* grid = sheet(e);
    // The request carried no rows, so the editor supplies ten blank ones. They are not quite
    // empty: below, the first shows the fake clock's date in A and the last a 3 in U.
    EXPECT_EQ(sheet_model(e).row_count(), 10);
    EXPECT_TRUE(grid->isColumnHidden(col("V")));
    EXPECT_TRUE(grid->isColumnHidden(col("W")));
    EXPECT_EQ(grid->columnWidth(col("D")), 250);
    EXPECT_EQ(grid->columnWidth(col("F")), 300);
    // No column is narrower than its heading needs.
    QHeaderView* header = grid->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
        if (!grid->isColumnHidden(c)) {
            EXPECT_GE(grid->columnWidth(c), header->sectionSizeHint(c))
                << "the heading \"" << grid->model()->headerData(c, Qt::Horizontal).toString().toStdString() << "\" is cut";
        }
    }
    EXPECT_EQ(at(e, 0, 0).data().toString(), "20/03/2025");
    EXPECT_EQ(at(e, 9, col("U")).data().toString(), "3");
    // U is filled by the editor and locked, while D is open to typing in a blank row.
    EXPECT_FALSE(at(e, 0, col("U")).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(at(e, 0, col("D")).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(at(e, 0, col("G")).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);
    // The first cell becomes current by itself some time after opening, so this is awaited.
    EXPECT_TRUE(wait_until([&] { return current(e) == std::make_pair(0, 0); }));

    // The help opens from its button.
    QString help;
    // Queued before the click because the help is modal: the click returns only after the dialog
    // closes. The timer copies the text and then accepts the dialog; without that the test would
    // hang.
    QTimer::singleShot(0, [&help] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* text = dialog->findChild<QTextEdit*>(QStringLiteral("annex_help_text")))
                help = text->toPlainText();
            dialog->accept();
        }
    });
    button(e, "btn_help")->click();
    // The line breaks and leading spaces are part of the match, so the check also covers the
    // indentation of the help text.
    EXPECT_NE(help.indexOf("\n        • Tab / Enter: Celda siguiente | Shift+Tab: Celda anterior\n"), -1);
    EXPECT_NE(help.indexOf("        • Ctrl+↓: Agregar 5 filas al final"), -1);
}

TEST_F(AnnexEditorTest, TabWrapsToTheNextRowAndAppendsAfterTheLastCell)
{
    auto* e = open(request("_purchases", P));
    select(e, 0, col("U"));  // the last visible column
    // From the last visible column Tab skips the hidden V and W and goes on to column A of the
    // next row.
    key(sheet(e), Qt::Key_Tab);
    EXPECT_EQ(current(e), std::make_pair(1, 0));

    // Tab across the last row reaches its last cell (selecting it by hand would expand the sheet first).
    e->_select_and_see_cell(9, col("U"));
    key(sheet(e), Qt::Key_Tab);
    // Tab in the last cell appends a single row, from ten to eleven. The move into the new row is
    // finished by the event loop, hence the wait.
    ASSERT_EQ(sheet_model(e).row_count(), 11);
    EXPECT_TRUE(wait_until([&] { return current(e) == std::make_pair(10, 0); }));
    EXPECT_EQ(cell(e, 10, col("U")), "3");
    EXPECT_EQ(cell(e, 10, 0), "");  // no date for a row appended by navigation

    // Shift+Tab stays in column A.
    key(sheet(e), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(current(e), std::make_pair(10, 0));

    // Typing opens the editor; Tab commits it and moves right, not down.
    select(e, 2, col("F"));
    // The key that opens the editor is also its first character, so "L" followed by the typed "uz"
    // gives "Luz".
    key(sheet(e), Qt::Key_L, Qt::NoModifier, "L");
    ASSERT_TRUE(open_editor_line(e));
    type(open_editor_line(e), "uz");
    key(open_editor_line(e), Qt::Key_Tab);
    settle();
    EXPECT_EQ(cell(e, 2, col("F")), "Luz");
    EXPECT_EQ(cell(e, 2, col("U")), "3");
    EXPECT_EQ(current(e), std::make_pair(2, col("G")));
    // The whole word is one step, and the row appended by Tab above is not a step on the stack.
    EXPECT_EQ(undo_stack(e)->count(), 1);
}

TEST_F(AnnexEditorTest, DownAndUpCycleTheOptionsWithoutOpeningTheList)
{
    auto* e = open(request("_purchases", P));
    const auto& options = *sheet_model(e).dropdown_options(col("C"));
    select(e, 0, col("C"));
    // On a dropdown cell Down does not move to the next row: it opens the editor and puts an
    // option in it.
    key(sheet(e), Qt::Key_Down);
    QLineEdit* line = open_editor_line(e);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), options[0]);  // an empty cell starts at the first option
    key(line, Qt::Key_Down);
    EXPECT_EQ(line->text().toStdString(), options[1]);
    // From the second option, the first Up returns to options[0] and the next wraps round to the
    // last one.
    key(line, Qt::Key_Up);
    key(line, Qt::Key_Up);
    EXPECT_EQ(line->text().toStdString(), options.back());
    // The option is left fully selected, so that a character typed next replaces it.
    EXPECT_EQ(line->selectedText(), line->text());
    auto* combo = qobject_cast<QComboBox*>(open_editor(e));
    ASSERT_TRUE(combo);
    // Two lists could have opened, the combo box's own and the completer's; both must stay closed.
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_FALSE(combo->completer()->popup()->isVisible());

    key(line, Qt::Key_Return);
    settle();
    EXPECT_FALSE(open_editor(e));
    EXPECT_EQ(cell(e, 0, col("C")), options.back());
    // Return commits and moves right, as Tab does, not down.
    EXPECT_EQ(current(e), std::make_pair(0, col("D")));

    // Down in the last row of a text column appends a row; Ctrl+Down five, the selection staying.
    e->_select_and_see_cell(9, col("F"));
    // F is a text column, so here Down is a move. From the last of ten rows it appends the
    // eleventh and lands in its column A, not in F.
    key(sheet(e), Qt::Key_Down);
    EXPECT_EQ(sheet_model(e).row_count(), 11);
    EXPECT_TRUE(wait_until([&] { return current(e) == std::make_pair(10, 0); }));
    // Five more rows make 11 + 5 = 16.
    key(sheet(e), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(sheet_model(e).row_count(), 16);
    EXPECT_EQ(current(e), std::make_pair(10, 0));
}

TEST_F(AnnexEditorTest, LeftAndRightOnADropdownCellSkipHiddenColumns)
{
    auto* e = open(request("_purchases", P));
    AnnexSheetView* grid = sheet(e);
    // The rule tested here belongs to dropdown cells, so the test first makes sure that C and T
    // are such columns.
    ASSERT_TRUE(sheet_model(e).is_dropdown_column(col("C")));
    ASSERT_TRUE(sheet_model(e).is_dropdown_column(col("T")));
    // With B and D hidden, the nearest shown neighbours of C are A and E; an arrow that stepped by
    // one would land on a cell the user cannot see.
    grid->setColumnHidden(col("B"), true);
    grid->setColumnHidden(col("D"), true);

    select(e, 2, col("C"));
    key(grid, Qt::Key_Right);
    EXPECT_EQ(current(e), std::make_pair(2, col("E")));
    select(e, 2, col("C"));
    key(grid, Qt::Key_Left);
    EXPECT_EQ(current(e), std::make_pair(2, 0));

    // With nothing shown beyond it, the cell keeps the selection.
    for (const char* hidden : {"U", "V", "W"})
        grid->setColumnHidden(col(hidden), true);
    select(e, 2, col("T"));
    key(grid, Qt::Key_Right);
    EXPECT_EQ(current(e), std::make_pair(2, col("T")));
}

TEST_F(AnnexEditorTest, TypingOnADropdownCellSearchesItsOptions)
{
    auto* e = open(request("_purchases", P));
    select(e, 0, col("Q"));
    EXPECT_FALSE(open_editor(e));
    // The typed character opens the editor and becomes the search text, replacing any option; the
    // cursor stands after it, ready for more.
    key(sheet(e), Qt::Key_G, Qt::NoModifier, "g");
    QLineEdit* line = open_editor_line(e);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "g");
    EXPECT_EQ(line->cursorPosition(), 1);
    QCompleter* completer = qobject_cast<QComboBox*>(open_editor(e))->completer();
    QAbstractItemView* popup = completer->popup();
    EXPECT_TRUE(popup->isVisible());
    const int found = completer->completionModel()->rowCount();
    // With at least two matches the list is a real choice, and the loop below has something to
    // check.
    ASSERT_GE(found, 2);
    for (int i = 0; i < found; ++i)
        EXPECT_TRUE(completer->completionModel()->index(i, 0).data().toString().contains("g", Qt::CaseInsensitive));
    // The search looks anywhere in the option and ignores case: "g" finds "1 Gravada", where the G
    // is the third character.
    EXPECT_EQ(completer->completionModel()->index(0, 0).data().toString(), "1 Gravada");

    // Picking from the filtered list commits it and moves on.
    popup->setCurrentIndex(completer->completionModel()->index(0, 0));
    // Sent to the list and not to the line edit, because an open completer popup takes the
    // keyboard.
    key(popup, Qt::Key_Return);
    settle();
    EXPECT_EQ(cell(e, 0, col("Q")), "1 Gravada");
    EXPECT_EQ(current(e), std::make_pair(0, col("R")));
}

TEST_F(AnnexEditorTest, DatesAreShapedAsTypedAndIdentityNumbersFiltered)
{
    auto* e = open(request("_purchases", P));
    select(e, 1, 0);
    key(sheet(e), Qt::Key_F2);
    QLineEdit* line = open_editor_line(e);
    ASSERT_TRUE(line);
    // F2 opens the cell with today's date already in it. Selecting the text lets the typing
    // replace it.
    line->selectAll();
    // Only digits are typed; the editor puts in the slashes after the day and the month. Four
    // digits give "01/03", and the next four complete the year.
    type(line, "0103");
    EXPECT_EQ(line->text(), "01/03");
    type(line, "20259");  // the ninth digit is refused
    EXPECT_EQ(line->text(), "01/03/2025");
    key(line, Qt::Key_Return);
    settle();
    EXPECT_EQ(cell(e, 1, 0), "01/03/2025");

    select(e, 1, col("P"));
    // This opening "1" counts towards the nine digits. The characters typed next bring the number
    // to eight with 2345678, the "a" is dropped, the 9 completes it, and the 0 is one too many.
    key(sheet(e), Qt::Key_1, Qt::NoModifier, "1");
    line = open_editor_line(e);
    ASSERT_TRUE(line);
    type(line, "2345678a90");  // the letter and the tenth digit are refused
    EXPECT_EQ(line->text(), "123456789");
    key(line, Qt::Key_Tab);
    settle();
    EXPECT_EQ(cell(e, 1, col("P")), "123456789");
}

TEST_F(AnnexEditorTest, ClicksSelectThenEditExceptInFirstClickColumns)
{
    auto* e = open(request("_purchases", P));
    click(e, 1, col("F"));
    EXPECT_FALSE(open_editor(e));
    // The fixture sends its events straight to the viewport, so two quick clicks stay two single
    // clicks and are not joined into a double click. What opens the editor is a second click on a
    // cell that is already current.
    click(e, 1, col("F"));
    EXPECT_TRUE(wait_until([&] { return open_editor(e) != nullptr; }));
    // Escape closes this editor, so the wait below cannot be met by it.
    key(open_editor_line(e), Qt::Key_Escape);
    settle();

    // R opens on the first click. The editor may appear a little later, so it is awaited, not read
    // at once.
    click(e, 2, col("R"));
    ASSERT_TRUE(wait_until([&] { return open_editor(e) != nullptr; }));
    EXPECT_TRUE(qobject_cast<QComboBox*>(open_editor(e)));
}

TEST_F(AnnexEditorTest, APasteIsOneUndoStepWithItsTotals)
{
    auto* e = open(request("_purchases", P));
    select(e, 0, col("G"));
    // The block fills G to J of the first row, and the editor then works out the rest: N is 13
    // percent of J, so 100 gives 13.00, and O is 10 + 100 = 110.00, without N.
    paste(e, "10\t0\t0\t100\n");
    EXPECT_EQ(cell(e, 0, col("G")), "10.00");
    EXPECT_EQ(cell(e, 0, col("J")), "100.00");
    EXPECT_EQ(cell(e, 0, col("N")), "13.00");
    EXPECT_EQ(cell(e, 0, col("O")), "110.00");
    // The four pasted cells and the two totals share a step. Were the totals a step of their own,
    // the single undo below would leave the row half restored.
    EXPECT_EQ(undo_stack(e)->count(), 1);

    key(sheet(e), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(cell(e, 0, col("J")), "0.00");
    EXPECT_EQ(cell(e, 0, col("N")), "0.00");
    EXPECT_EQ(cell(e, 0, col("O")), "0.00");
    EXPECT_FALSE(undo_stack(e)->canUndo());  // nothing of the totals is left behind
    key(sheet(e), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(cell(e, 0, col("O")), "110.00");

    // Codes become option texts; a refused identity number leaves its cell.
    select(e, 0, col("C"));
    // A bare 3 is read as the code 03 and becomes the option's full text. "Factura" is no code and
    // is kept as pasted.
    paste(e, "3\n05\nFactura");
    EXPECT_EQ(cell(e, 0, col("C")), "03 Comprobante de crédito fiscal");
    EXPECT_EQ(cell(e, 1, col("C")), "05 Nota de crédito");
    EXPECT_EQ(cell(e, 2, col("C")), "Factura");
    select(e, 4, col("P"));
    paste(e, "1234");
    EXPECT_EQ(cell(e, 4, col("P")), "");
    // The redone amounts and the pasted codes are the two steps; the refused number adds none.
    EXPECT_EQ(undo_stack(e)->count(), 2);

    // A pasted date that is no date becomes today's, and the warning names its row.
    DialogLog dialogs;
    select(e, 3, 0);
    paste(e, "31/02/2025");
    settle();
    EXPECT_EQ(cell(e, 3, 0), "20/03/2025");
    ASSERT_EQ(dialogs.titles(), (std::vector<std::string>{"Formato de fecha inválido"}));
    // Rows are named from one: the cell at index 3 is row 4 to the user.
    EXPECT_TRUE(dialogs.requests[0].message.startsWith("Las fechas ingresadas en las filas 4 no tienen"));

    // Copy gives the block back as tab-separated text.
    sheet(e)->selectionModel()->select(QItemSelection(at(e, 0, col("G")), at(e, 0, col("J"))),
                                       QItemSelectionModel::ClearAndSelect);
    // The amounts are copied as the sheet shows them, with two decimals, although 10 and 100 were
    // pasted. A single row is not followed by a line end.
    key(sheet(e), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "10.00\t0.00\t0.00\t100.00");
}

TEST_F(AnnexEditorTest, ExportAsksThroughTheDialogServiceWritesAndCounts)
{
    service.on("POST", "/desktop/isr/classification", ScriptedResponse::json(R"({"id": 1})", 201));
    // The first row is complete. The second has no provider number, which makes the export ask
    // before it goes on.
    AnnexEditorRequest r = request("_purchases", P,
                                   {purchase_row("DOC-1", "1234567"), purchase_row("DOC-2", "", true)});
    r.service_key = "KEY";
    auto* e = open(std::move(r));
    saved_path = QString::fromStdString((dir / "F07_COMPRAS_2025_03.csv").string());
    // "Sí" agrees to go on without the incomplete row; the notice at the end needs only an "OK".
    DialogLog dialogs([](const DialogRequest& d) -> std::optional<QString> {
        if (d.kind == DialogRequest::Kind::Question)
            return QStringLiteral("Sí");
        return QStringLiteral("OK");
    });
    button(e, "btn_generate_csv")->click();
    EXPECT_TRUE(job_running(e));  // the file is written under the progress window
    // Waits for both, the end of the job and the file being handed to the system, since either
    // alone could be true before the other.
    ASSERT_TRUE(wait_until([&] { return !job_running(e) && !opened_files.empty(); }));
    ASSERT_EQ(dialogs.titles(), (std::vector<std::string>{"Filas Incompletas Detectadas", "Info"}));
    EXPECT_TRUE(dialogs.requests[0].scroll);
    EXPECT_EQ(dialogs.requests[0].buttons, (QStringList{"Sí", "No"}));
    // The message counts rows from one and names the column that is empty, so the user can find
    // the cell.
    EXPECT_TRUE(dialogs.requests[0].message.contains("- Fila 2: Columnas requeridas vacías: NIT o NRC del Proveedor"));
    EXPECT_EQ(dialogs.requests[1].message, "Generación de archivo exitosa");
    ASSERT_EQ(save_proposals.size(), 1u);
    EXPECT_TRUE(save_proposals[0].endsWith("/F07_COMPRAS_2025_03.csv"));
    EXPECT_EQ(opened_files[0], saved_path);

    const auto records = records_of(read_file(dir / "F07_COMPRAS_2025_03.csv"));
    // Only the complete row reaches the file; the incomplete one is left out, not written with a
    // gap.
    ASSERT_EQ(records.size(), 1u);
    // Twenty-one fields, columns A to U; the hidden V and W are not written. The classifications
    // are cut to their codes, so "2 Comercio" becomes 2, amounts have two decimals, and the empty
    // P leaves the two semicolons after 100.00.
    EXPECT_EQ(records[0], "05/03/2025;4;03;DOC-1;1234567;Proveedor 1234567;0.00;0.00;0.00;100.00;0.00;0.00;0.00;"
                          "13.00;100.00;;1;1;2;5;3");
    // Counted for the next predictions, and posted.
    const PredictionMap counted =
        TaxesAnnexMetadataModel(context, fx.business_id(), service_config())
            .get_all_most_frequent_for_providers({1234567}, "_purchases");
    // Read through a metadata model made after the export, so the count was stored and is not
    // merely held by the editor. The 5 checked next is the code in column T of the exported row.
    ASSERT_EQ(counted.count(1234567), 1u);
    EXPECT_EQ(counted.at(1234567)["doc_cost_type"], 5);
    // The posting is separate from the writing of the file and may arrive later, so it gets its
    // own wait.
    EXPECT_TRUE(wait_until([&] { return service.request_count() > 0; }));
    EXPECT_EQ(service.requests().front().method, "POST");

    // A write that fails shows the error and counts nothing.
    dialogs.requests.clear();
    // The folder "missing" does not exist, so the file cannot be created there.
    saved_path = QString::fromStdString((dir / "missing" / "x.xlsx").string());
    button(e, "btn_generate_excel")->click();
    // Two dialogs are due: the question about the incomplete row, which is still in the sheet, and
    // then the error.
    ASSERT_TRUE(wait_until([&] { return !job_running(e) && dialogs.requests.size() >= 2; }));
    EXPECT_EQ(dialogs.titles().back(), "Error");
    EXPECT_TRUE(dialogs.requests.back().message.startsWith("Se produjo un error al generar el archivo"));
    // Still the one file of the first export: a failed write hands nothing to the system.
    EXPECT_EQ(opened_files.size(), 1u);
    // The provider's count stays at the 1 of the first export, because rows are counted only after
    // the file has been written.
    EXPECT_EQ(TaxesAnnexMetadataModel(context, fx.business_id(), service_config())
                  .get_all_most_frequent_for_providers({1234567}, "_purchases")
                  .at(1234567)["count"],
              1);
}

TEST_F(AnnexEditorTest, AConflictStopsTheCsvWithoutAFileOrADialog)
{
    AnnexRow row = purchase_row("DOC-1", "1234567");
    // The value in P, beside the provider number in E, is the only difference from the row that
    // the export test writes without trouble.
    row[15] = std::string("012345678");
    auto* e = open(request("_purchases", P, {row}));
    saved_path = QString::fromStdString((dir / "never.csv").string());
    DialogLog dialogs;
    button(e, "btn_generate_csv")->click();
    // The checks stop the export before any job starts, so there is nothing to wait for beyond
    // queued events.
    settle();
    // These two messages are expected. The dialog that must not appear is the one asking where to
    // save, which is why save_proposals stays empty.
    EXPECT_EQ(dialogs.titles(), (std::vector<std::string>{"Error de Validación", "Error"}));
    EXPECT_TRUE(save_proposals.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "never.csv"));
}

TEST_F(AnnexEditorTest, ACsvImportReplacesCombinesAndNamesWhatItChanged)
{
    const auto file = dir / "import.csv";
    {
        // Binary mode keeps the CRLF line ends as written on Windows too, and the block closes the
        // file before the editor reads it.
        std::ofstream out(file, std::ios::binary);
        // The first row has two faults, a date that does not exist and "doce" where J needs a
        // number; the second row has neither. Each warning can therefore name row 1 alone.
        out << "31/02/2025;4;03;DOC-1;1234567;Uno;0.00;0.00;0.00;doce;0.00;0.00;0.00;0.00;0.00;;1;1;2;5;3\r\n"
            << "05/03/2025;4;05;DOC-2;7654321;Dos;0.00;0.00;0.00;50.00;0.00;0.00;0.00;6.50;50.00;;1;1;2;5;3\r\n";
    }
    opened_csv = QString::fromStdString(file.string());
    auto* e = open(request("_purchases", P));
    // Caught by reference in the rule below, so changing it later changes the answer for the next
    // import.
    QString answer = "Reemplazar Todo";
    DialogLog dialogs([&](const DialogRequest& d) -> std::optional<QString> {
        if (d.kind == DialogRequest::Kind::Parametrized)
            return answer;
        return QStringLiteral("OK");
    });
    button(e, "btn_load_csv")->click();
    EXPECT_TRUE(job_running(e));  // the file is read under the progress window
    // Five dialogs belong to this import: the choice, the warning about dates, the one about
    // amounts, the summary and a closing message. The wait covers both them and the job.
    ASSERT_TRUE(wait_until([&] { return !job_running(e) && dialogs.requests.size() >= 5; }));
    EXPECT_EQ(dialogs.titles(), (std::vector<std::string>{"Carga de CSV", "Formato de fecha inválido", "Carga de CSV",
                                                          "Carga de CSV", "Carga de CSV"}));
    EXPECT_EQ(dialogs.requests[0].buttons, (QStringList{"Cancelar", "Reemplazar Todo", "Combinar"}));
    // The ten blank rows do not count as present rows, although they hold a date or a default
    // value.
    EXPECT_TRUE(dialogs.requests[0].message.startsWith("Filas del CSV: 2\nFilas Actuales: 0\n\n"));
    EXPECT_TRUE(dialogs.requests[1].message.contains("filas 1 no tienen"));
    EXPECT_TRUE(dialogs.requests[2].message.contains("filas 1 no son números válidos"));
    EXPECT_TRUE(dialogs.requests[3].message.endsWith("Filas Agregadas: 2"));
    // The two rows of the file take the place of the blank ones and are not added below them.
    ASSERT_EQ(sheet_model(e).row_count(), 2);
    // The values that could not be read are replaced, not left out: the date by today's and the
    // amount by zero. The row itself is kept.
    EXPECT_EQ(cell(e, 0, 0), "20/03/2025");
    EXPECT_EQ(cell(e, 0, col("J")), "0.00");
    EXPECT_EQ(cell(e, 1, col("C")), "05 Nota de crédito");
    EXPECT_EQ(cell(e, 1, col("Q")), "1 Gravada");
    EXPECT_TRUE(sheet_model(e).is_read_only(1, col("D")));

    // Combined: the row read as it is in the file is there already.
    dialogs.requests.clear();
    answer = "Combinar";
    button(e, "btn_load_csv")->click();
    ASSERT_TRUE(wait_until([&] { return !job_running(e) && dialogs.requests.size() >= 4; }));
    // On the first import the faulty row was changed, to today's date and 0.00, so the file's
    // version no longer equals it and is added once more. The second row matches and is ignored: 2
    // + 1 = 3.
    EXPECT_EQ(sheet_model(e).row_count(), 3);
    // The summary is the last but one, as in the first import, where it came fourth of five.
    const QString summary = dialogs.requests[dialogs.requests.size() - 2].message;
    EXPECT_TRUE(summary.endsWith("Filas Agregadas: 1\nDuplicados Ignorados: 1")) << summary.toStdString();

    dialogs.requests.clear();
    answer = "Cancelar";
    button(e, "btn_load_csv")->click();
    ASSERT_TRUE(wait_until([&] { return !job_running(e) && !dialogs.requests.empty(); }));
    // Gives a dialog that should not follow the time to appear before the requests are counted.
    settle();
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(sheet_model(e).row_count(), 3);
}

TEST_F(AnnexEditorTest, AFailingPredictionStillFillsTheSheet)
{
    // Left without classifications, so there is something for a prediction to fill.
    AnnexEditorRequest r = request("_purchases", P, {purchase_row("DOC-1", "1234567", false)});
    r.apply_predictive_preload = true;
    r.predictive_preload_context.annex = "_purchases";
    r.predictive_preload_context.has_candidates = true;
    r.predictive_preload_context.provider_ids = {1234567};
    // A prediction is at hand for this very provider. The blank cell at the end thus shows that
    // the failed fill was given up, not that there was nothing to fill in.
    r.predictive_preload_context.local_predictions[1234567] = {{"doc_operation_type", 1}};
    AnnexEditorSeams s = seams();
    // Takes the place of the fill step and fails each time it is called; the editor must fall back
    // on the rows it was given.
    s.fill_predictions = [](const AnnexSheetPredictions&, AnnexRows, const AnnexSheetPredictions::Job&,
                            const TaxesAnnexMetadataModel&) -> Result<AnnexRows> {
        return Result<AnnexRows>::failure("predictions", "boom");
    };
    auto* e = open(std::move(r), s);
    ASSERT_TRUE(wait_until([&] { return !job_running(e); }));
    // Stricter than job_running, which ignores hidden windows: here the progress window must be
    // deleted as well.
    EXPECT_TRUE(wait_until([&] { return !e->json_reader_annexes_view()->findChild<QDialog*>("annex_progress"); }));
    ASSERT_EQ(sheet_model(e).row_count(), 1);
    EXPECT_EQ(cell(e, 0, col("D")), "DOC-1");
    EXPECT_EQ(cell(e, 0, col("Q")), "");
}

TEST_F(AnnexEditorTest, SelectingACellOfTheLastRowAppendsFiveRows)
{
    auto* e = open(request("_purchases", P));
    // Index 9 is the last of the ten rows, so the click adds five, 10 + 5 = 15. The new rows have
    // the default in U but no date.
    click(e, 9, col("F"));
    ASSERT_EQ(sheet_model(e).row_count(), 15);
    EXPECT_EQ(cell(e, 14, col("U")), "3");
    EXPECT_EQ(cell(e, 14, 0), "");
    // The button appends one row with today's date, and selects it.
    button(e, "btn_add_row")->click();
    ASSERT_EQ(sheet_model(e).row_count(), 16);
    EXPECT_EQ(cell(e, 15, 0), "20/03/2025");
    EXPECT_TRUE(wait_until([&] { return current(e) == std::make_pair(15, 0); }));

    // Removing rows needs a row; the removal is undone as one step.
    sheet(e)->selectionModel()->select(QItemSelection(at(e, 1, 0), at(e, 2, 3)), QItemSelectionModel::ClearAndSelect);
    // The selection covers only columns A to D of two rows, yet the whole rows go: 16 - 2 = 14.
    button(e, "btn_remove_row")->click();
    EXPECT_EQ(sheet_model(e).row_count(), 14);
    // One undo brings both rows back.
    undo_stack(e)->undo();
    EXPECT_EQ(sheet_model(e).row_count(), 16);
    sheet(e)->selectionModel()->clear();
    // With neither a selection nor a current cell there is no row to act on, so the button shows a
    // message and leaves the sheet as it is.
    sheet(e)->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    DialogLog dialogs;
    button(e, "btn_remove_row")->click();
    EXPECT_EQ(dialogs.titles(), (std::vector<std::string>{"Eliminar fila"}));
    EXPECT_EQ(sheet_model(e).row_count(), 16);
}

TEST_F(AnnexEditorTest, TheDarkVariantDarkensTheGrid)
{
    AnnexEditorRequest r = request("_purchases", P);
    r.theme = {{"name", "superhero"}, {"style", "dark"}};
    auto* e = open(std::move(r));
    EXPECT_TRUE(sheet(e)->property("annex_dark").toBool());
    // Lightness runs from 0 to 255, so a value below 100 is plainly dark whatever the exact
    // colour.
    EXPECT_LT(sheet(e)->palette().color(QPalette::Base).lightness(), 100);
    // Opened while the dark editor is still there, so the check also shows that one editor's
    // variant does not spread to another.
    auto* light = open(request("_purchases", P));
    EXPECT_FALSE(sheet(light)->property("annex_dark").toBool());
}

// --- Opened by the annex launch -----------------------------------------------------

class LaunchWorkspace : public AnnexLaunchWorkspace {
public:
    // Keeps a reference to the store fixture, which must outlive the workspace; the user model is
    // built on the same store.
    explicit LaunchWorkspace(const DteStoreFixture& fx) : fx_(fx), users_(fx.context(), catalogue_texts()) {}
    // This name is the one place where the class gives the launch a year and a month.
    std::optional<std::string> file_year() const override { return "dte-2025-03.json"; }
    void validation_file_year() override {}
    ModelContext model_context() const override { return fx_.context(); }
    TextLookup translation_model() const override { return catalogue_texts(); }
    BigInt business_id() const override { return fx_.business_id(); }
    BusinessDocumentMap business_documents() const override { return DteStoreFixture::documents(); }
    std::string business_name_legal() const override { return "Panadería La Espiga, S.A. de C.V."; }
    std::string service_key() const override { return {}; }
    Json theme() const override { return {{"name", "litera"}, {"style", "light"}}; }
    JsonReaderUserModel& json_reader_user_model() override { return users_; }
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month) override
    {
        // Each call builds a new model and destroys the one before, so a reference from an earlier
        // call must not be used after the next.
        dte_model_ = std::make_unique<JsonReaderDteModel>(fx_.context(), year, month, fx_.business_id(),
                                                          DteStoreFixture::documents());
        return *dte_model_;
    }
    void user_record_updated(const UserRecord&) override {}

private:
    const DteStoreFixture& fx_;
    JsonReaderUserModel users_;
    std::unique_ptr<JsonReaderDteModel> dte_model_;
};

// Agrees to whatever the launch asks without showing a window. It keeps the titles of errors and
// counts the preload dialogs, so a test can tell that the launch asked once and reported nothing.
class LaunchUi : public AnnexLaunchUi {
public:
    void show_annex_loading_overlay(const QString&, const QString&) override {}
    void hide_annex_loading_overlay() override {}
    bool ask_question(const QString&, const QString&, const QString&, const QString&) override { return true; }
    void show_error(const QString& title, const QString&) override { errors.push_back(title); }
    PredictivePreloadAnswer show_predictive_preload_dialog(const PredictivePreloadDialogTexts&) override
    {
        ++dialogs;
        return {true, false};
    }
    std::vector<QString> errors;
    int dialogs = 0;
};

TEST_F(AnnexEditorTest, TheLaunchOpensTheEditorWithDteRowsAndPredictions)
{
    std::vector<Json> dtes;
    for (int i = 1; i <= 2; ++i) {
        Json d = dte_fixture("delivered/03_credito_fiscal", 100 + i, "2025-03-14");
        // The two documents get the provider numbers 1000001 and 1000002, which is how their rows
        // are told apart later.
        d["emisor"]["nrc"] = std::to_string(1000000 + i);
        dtes.push_back(std::move(d));
    }
    file_dtes(fx, std::move(dtes));
    {
        // Gives a history to provider 1000002 alone. Only the provider and the four classification
        // codes are set, and the block ends this model before the launch reads the counts.
        TaxesAnnexesModel counting(fx.context(), "2025", "03", fx.business_id(), P, P);
        AnnexRow row(23, AnnexCell(std::string()));
        row[4] = std::string("1000002");
        row[16] = std::string("1");
        row[17] = std::string("2");
        row[18] = std::string("4");
        row[19] = std::string("3");
        ASSERT_TRUE(counting.update_annexes_metadata({row}));
    }
    LaunchWorkspace workspace_model(fx);
    LaunchUi ui;
    JsonReaderAnnexesOpener opener(&workspace, Session::instance(), seams());
    AnnexLaunchController launch(workspace_model, ui, opener);
    launch.generate_annex(P, P, "Compras");
    // The opener has no editor until the launch has prepared its rows, so the first condition
    // guards the second from a null pointer.
    ASSERT_TRUE(wait_until([&] { return opener.last_opened() && !job_running(opener.last_opened()); }));
    EXPECT_EQ(ui.dialogs, 1);
    JsonReaderAnnexesView* e = opener.last_opened();
    // This editor did not come from open, so it is listed by hand for TearDown to close.
    editors.push_back(e);
    ASSERT_EQ(sheet_model(e).row_count(), 2);
    int predicted = -1;
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(e, r, col("B")), "4");
        EXPECT_EQ(read_only_letters(sheet_model(e), r), "D,P,U,V");
        // The order of the rows is not assumed: the row with a history is found by its provider
        // number.
        if (cell(e, r, col("E")) == "1000002")
            predicted = r;
    }
    ASSERT_GE(predicted, 0);
    // The stored codes 1 and 3 come back as the full texts of the options, as if a user had chosen
    // them.
    EXPECT_EQ(cell(e, predicted, col("Q")), "1 Gravada");
    EXPECT_EQ(cell(e, predicted, col("T")), "3 Costos Financieros sin Donación");
    // With two rows, 1 - predicted is the index of the other one: 0 gives 1 and 1 gives 0. Its
    // provider has no history, so the cell stays blank.
    EXPECT_EQ(cell(e, 1 - predicted, col("Q")), "");
    EXPECT_TRUE(ui.errors.empty());
}

}  // namespace
