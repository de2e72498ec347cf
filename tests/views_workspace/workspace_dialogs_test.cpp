/*
 * Drives the workspace's secondary windows directly, each built on a bare parent widget instead of
 * inside the main window. The fixture records message boxes and answers them, so a call that would
 * wait for a click returns at once and the wording is checked afterwards. Views receive callbacks
 * that only count or store, which shows when they report to their owner and when they stay silent.
 * Work that ends later, such as the panel's rendering, is followed by running the event loop until
 * a condition holds.
 */
#include <QKeyEvent>
#include <QGridLayout>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "merovan/views/workspace/adjustment_info_dialog.h"
#include "merovan/views/workspace/dte_content_view.h"
#include "merovan/views/workspace/dte_move_view.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/file_dialog_utils.h"
#include "tests/support/dte_filing.h"
#include "tests/views/widgets_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class DialogsTest : public WidgetTest {
protected:
    QWidget parent;
    std::vector<DialogRequest> dialogs;
    // Declared after `dialogs` because its lambda writes there: members are destroyed in reverse
    // order, so the answerer is gone before the vector is. The answer is OK whatever the kind of
    // box.
    ScopedDialogAnswerer answerer{[this](const DialogRequest& r) -> std::optional<QString> {
        dialogs.push_back(r);
        return QStringLiteral("OK");
    }};
};

}  // namespace

TEST(DteMoveRange, OffersTheIssueMonthAndTheTwoAfterIt)
{
    using R = DteMoveView::AllowedPeriods;
    // Periods are grouped by year, so a range that passes December is split: from November 2024
    // come 11 and 12 under 2024 and 01 under 2025.
    EXPECT_EQ(DteMoveView::get_three_month_range("2024-05-10"), (R{{"2024", {"05", "06", "07"}}}));
    EXPECT_EQ(DteMoveView::get_three_month_range("2024-11-05"), (R{{"2024", {"11", "12"}}, {"2025", {"01"}}}));
    // Only the month counts, not the day: two months after December 31 is February, which has no
    // 31st, and the range must still end at 02.
    EXPECT_EQ(DteMoveView::get_three_month_range("2024-12-31"), (R{{"2024", {"12"}}, {"2025", {"01", "02"}}}));
    // Text that is no date gives an empty range, not an exception.
    EXPECT_TRUE(DteMoveView::get_three_month_range("sin fecha").empty());
}

TEST_F(DialogsTest, TheMoveDialogRefusesItsOwnPeriodAndFollowsTheChosenYear)
{
    std::vector<std::vector<std::string>> saved;
    int cancels = 0;
    // Issued on 2024-11-05 and now filed in 2024-12. The issue date sets the range (11 and 12 of
    // 2024, 01 of 2025), hence two years in the list and 11 as the first month shown; the filing
    // period is the one that gets refused.
    auto* dialog = new DteMoveView(&parent, session(), translations, "CODE", "2024-11-05", "2024-12", "03", "DTE-03-1",
                                   "113.00", [&](bool ok, const std::vector<std::string>& d) {
                                       if (ok)
                                           saved.push_back(d);
                                   },
                                   [&] { ++cancels; });
    EXPECT_EQ(dialog->window()->windowTitle(), "Mover DTE");
    EXPECT_EQ(dialog->year_list()->count(), 2);
    EXPECT_EQ(dialog->month_list()->currentText(), "11");
    // Filed in the month after its issue: the issue month is accepted.
    dialog->confirm();
    // Asserted rather than expected, since the next line indexes the vector. Confirming reports
    // the choice but leaves the dialog usable, so the same one is confirmed again below.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (std::vector<std::string>{"2024", "11"}));
    dialog->month_list()->setCurrentText("12");
    // 2024-12 is where the DTE already is: the dialog shows a message and `saved` keeps its single
    // entry.
    dialog->confirm();
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_EQ(dialogs.back().message, "El periodo de destino debe ser diferente del periodo actual.");
    dialog->year_list()->setCurrentText("2025");
    // Choosing a year refills the months from the range. 2025 holds only January, and it becomes
    // the current entry without another click.
    EXPECT_EQ(dialog->month_list()->count(), 1);
    EXPECT_EQ(dialog->month_list()->currentText(), "01");
    // The close box and Escape act as "cancel"; the dialog waits for its owner.
    dialog->window()->close();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(dialog->window()->isVisible());
    // Closing only reported the cancel, so the test plays the owner: it takes the window down
    // first and then frees the view.
    dialog->destroy();
    delete dialog;
}

TEST_F(DialogsTest, TheAdjustmentDialogPagesTenRecordsAtATime)
{
    Json adjustments = Json::array();
    // Ten records of type 06 and an eleventh of type 03: one full page and a second page with a
    // single row, which differs by its type.
    for (int i = 0; i < 11; ++i)
        adjustments.push_back({{"tipDteRef", i == 10 ? "03" : "06"}, {"codigoGeneracionRef", "C" + std::to_string(i)},
                               {"fecHorEmi", "2025-03-14 10:00:00 CST"}});
    // The dialog finds the list by itself inside the DTE, under `_merovan`, `mh_status`,
    // `ajustes`. The later dialogs get a record directly, or nothing.
    Json dte = {{"_merovan", {{"mh_status", {{"status", "adjusted"}, {"ajustes", adjustments}}}}}};
    AdjustmentInfoDialog dialog(&parent, translations, &session(), &dte);
    EXPECT_EQ(dialog.window()->windowTitle(), "Información de ajustes");
    EXPECT_EQ(dialog.table()->page_count(), 2);
    EXPECT_EQ(dialog.table()->table()->rowCount(), 10);
    EXPECT_EQ(dialog.table()->table()->item(0, 1)->text(), "Nota de Débito");
    // The trailing zone is cut from "2025-03-14 10:00:00 CST"; date and time stay as they were.
    EXPECT_EQ(dialog.table()->table()->item(0, 4)->text(), "2025-03-14 10:00:00");
    dialog.table()->next_page();
    ASSERT_EQ(dialog.table()->table()->rowCount(), 1);
    // The first column numbers the records across pages, so the only row of page two is 11 and not
    // 1.
    EXPECT_EQ(dialog.table()->table()->item(0, 0)->text(), "11");
    // A type without a name in this table falls back to "Tipo" and its code.
    EXPECT_EQ(dialog.table()->table()->item(0, 1)->text(), "Tipo 03");

    // A single record instead of a list, given directly.
    AdjustmentInfoDialog one(&parent, translations, &session(), nullptr, Json{{"tipDteRef", "05"}});
    // The bare object is wrapped into a list of one, so the rest of the dialog handles a single
    // shape.
    EXPECT_EQ(one.adjustments().size(), 1u);
    AdjustmentInfoDialog none(&parent, translations, &session());
    // Without records there is still one page, with no rows: the page count does not drop to zero.
    EXPECT_EQ(none.table()->page_count(), 1);
    EXPECT_EQ(none.table()->table()->rowCount(), 0);
}

TEST_F(DialogsTest, TheContentWindowShowsIndentedJsonOrTheTextAsReceived)
{
    const Json donation = dte_fixture("delivered/15_donacion");
    // The content is handed over in compact form, so finding it indented by four proves that the
    // window parsed and formatted it again.
    auto* view = new DTEContentView(&parent, session(), translations, "2025", "03", QStringLiteral("ABC-CODE"), "a@b.c",
                                    Json::object(), std::nullopt,
                                    DTEContentView::Content(QString::fromStdString(JsonUtils::dump(donation, JsonUtils::Form::Compact))),
                                    QStringLiteral("donacion.json"));
    EXPECT_EQ(view->window()->windowTitle(), "ABC-CODE");
    EXPECT_EQ(view->text_area()->toPlainText().toStdString(), JsonUtils::dump_indented(donation, 4));
    QMenu* menu = view->build_copy_menu(true);
    // Stays false when the menu lacks the entry, so a missing action fails the test just as a
    // wrong copy does.
    bool donor = false;
    for (QAction* a : menu->actions())
        if (a->objectName() == "copy_receptor") {
            a->trigger();
            // A donation keeps this party under `donante`, so the recipient entry has to copy that
            // block.
            donor = QApplication::clipboard()->text().toStdString() == JsonUtils::dump_indented(donation["donante"], 4);
        }
    EXPECT_TRUE(donor);
    delete menu;

    // Saving writes what is shown, without a trailing newline, under the suggested name.
    const auto target = dir.path() / "saved.json";
    std::vector<FileDialogRequest> asked;
    ScopedFileDialogAnswerer files{[&](const FileDialogRequest& r) {
        asked.push_back(r);
        return std::optional<QString>(QString::fromStdString(target.string()));
    }};
    view->save_as();
    EXPECT_EQ(asked.back().proposed_name, "donacion.json");
    const std::string written = *AtomicFile::read(target);
    EXPECT_EQ(written, JsonUtils::dump_indented(donation, 4));
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(dialogs.back().message, "Archivo guardado con éxito.");
    view->window()->close();

    // Not JSON: shown as it came; the menu copies the whole text only.
    auto* plain = new DTEContentView(&parent, session(), translations, {}, {}, std::nullopt, {}, Json::object(),
                                     std::nullopt, DTEContentView::Content(QStringLiteral("esto no es JSON")),
                                     QStringLiteral("nota.txt"));
    EXPECT_EQ(plain->window()->windowTitle(), "nota.txt");
    EXPECT_EQ(plain->text_area()->toPlainText(), "esto no es JSON");
    // The caller owns the menu it gets back, hence the delete after the checks.
    QMenu* only = plain->build_copy_menu(false);
    ASSERT_EQ(only->actions().size(), 1);
    EXPECT_EQ(only->actions()[0]->objectName(), "copy_dte_complete");
    delete only;
    plain->window()->close();
    // Lets events posted by closing the two windows run while their parent still exists.
    run_events_for(10);
}

TEST_F(DialogsTest, TheSearchBarShowsHidesAndReportsItsQuery)
{
    QWidget host;
    auto* grid = new QGridLayout(&host);
    (void)grid;
    int closes = 0;
    int keys = 0;
    auto* bar = new JsonReaderSearchView(&host, session(), translations, [&](QKeyEvent*) { ++keys; }, [](QKeyEvent*) {},
                                         [&] { ++closes; });
    bar->hide();  // hidden: no callback
    EXPECT_EQ(closes, 0);
    bar->show();
    bar->search_dialog_entry->setText("  ABC-12  ");
    bar->show();  // again: only the focus and selection
    EXPECT_EQ(bar->search_dialog_entry->selectedText(), "  ABC-12  ");
    // The query is trimmed and put in lower case, while the entry keeps its text as typed, as the
    // selection above shows with its blanks.
    EXPECT_EQ(bar->get_query(), "abc-12");
    key_click(bar->search_dialog_entry, Qt::Key_B);
    EXPECT_EQ(keys, 1);
    // Escape does three things at once: it reports the close, hides the bar and empties the entry,
    // so the next search starts blank.
    key_click(bar->search_dialog_entry, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(bar->is_shown());
    EXPECT_TRUE(bar->search_dialog_entry->text().isEmpty());
}

TEST_F(DialogsTest, ThePanelShowsOnlyTheNewestRenderAndKeepsSettingsUntilSaved)
{
    QWidget host;
    host.resize(1200, 900);
    auto* panel = new DteSummaryPanel(&host, session(), translations);
    panel->frame()->resize(1200, 900);
    std::vector<std::pair<int, bool>> finished;
    QObject::connect(panel, &DteSummaryPanel::render_finished,
                     [&](int generation, bool shown) { finished.emplace_back(generation, shown); });
    // The first call starts generation 1 and returns before its result is shown. The second
    // follows at once, so generation 1 is outdated by the time it could be displayed.
    panel->render_month("2025", "03", 0, 0, {}, {}, Json{{"03", 100.0}}, Json::object(), Json::object(), Json::object());
    panel->render_month("2025", "04", 0, 0, {}, {}, Json{{"03", -2500.0}}, Json{{"01", 10.0}});
    EXPECT_TRUE(panel->overlay_visible());
    EXPECT_FALSE(panel->settings_enabled());
    // The outdated render also reports its end, with `shown` false, so two signals are expected
    // and not one.
    ASSERT_TRUE(wait_until([&] { return finished.size() == 2; }));
    // Only the second reaches the screen, whatever order the workers finished in.
    for (const auto& [generation, shown] : finished)
        EXPECT_EQ(shown, generation == 2);
    EXPECT_EQ(panel->title_text(), "Resumen Financiero  \u2022  2025-04");
    EXPECT_EQ(panel->purchases_text(), "-$2.5k");
    // Sales minus purchases: 10 - (-2500) = 2510, shortened to +$2.51k. Negative purchases
    // therefore raise the margin.
    EXPECT_EQ(panel->margin_text(), "+$2.51k");
    ASSERT_TRUE(wait_until([&] { return !panel->overlay_visible(); }));
    EXPECT_TRUE(panel->settings_enabled());
    EXPECT_EQ(panel->charts().size(), 1u);  // no counterparts: the comparison only
    // Hovering shows the exact amount.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(panel->purchases_value(), &enter);
    EXPECT_EQ(panel->purchases_text(), "$-2,500.00");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel->purchases_value(), &leave);
    EXPECT_EQ(panel->purchases_text(), "-$2.5k");

    // Reset then exit: the selection is back to the defaults, the charts stay.
    panel->set_selections(Json::object(), Json::object());
    panel->open_chart_settings();
    ASSERT_TRUE(panel->settings_window());
    // Kept to prove that leaving the settings without saving starts no render: the number must be
    // the same afterwards.
    const int generation = panel->render_generation();
    panel->reset_default_chart_settings();
    panel->exit_chart_settings();
    EXPECT_EQ(panel->render_generation(), generation);
    EXPECT_EQ(panel->purchases_selection()["03"], 1);
    EXPECT_EQ(panel->sales_selection()["14"], 0);
    // Saving redraws with the lists' choice.
    panel->open_chart_settings();
    // With every type unticked nothing is left to add up, so the redraw after saving shows
    // purchases of $0.
    panel->purchases_selection_frame()->set_all(false);
    panel->save_chart_settings();
    EXPECT_EQ(panel->render_generation(), generation + 1);
    ASSERT_TRUE(wait_until([&] { return finished.size() == 3; }));
    EXPECT_EQ(panel->purchases_text(), "$0");
    panel->clear();
    EXPECT_TRUE(panel->charts().empty());
}
