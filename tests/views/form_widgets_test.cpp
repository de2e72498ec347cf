/*
 * Drives the form widgets as a user would and checks both what they show and what they report: a
 * checklist of document types, a calendar popup, the date field that opens it, and a splitter with
 * a highlighted sash. The placement and month arithmetic of the calendar is checked first as plain
 * functions, without a window. A calendar popup deletes itself some time after it closes, so tests
 * hold it in a QPointer and run events until that pointer is null. Later steps build on earlier
 * ones within a test, since the selection, the shown month and the typed text carry over.
 */
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitterHandle>
#include <QTreeWidget>
#include <QValidator>

#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/enhanced_panedwindow.h"
#include "tests/views/widgets_fixture.h"

using merovan::CustomCalendarPopup;
using merovan::DteTypeSelectionFrame;
using merovan::EnhancedDateEntry;
using merovan::Json;
using namespace merovan::test;

namespace {

// Widgets made with &window as parent are deleted with it. The window is a member of this class,
// so it and its children go before the WidgetTest base is torn down.
class FormWidgets : public WidgetTest {
protected:
    FormWidgets()
    {
        window.setGeometry(100, 100, 900, 700);
        window.show();
    }
    QWidget window;
};

}  // namespace

TEST_F(FormWidgets, TheChecklistListsEveryTypeSelectedAndReportsEachChange)
{
    std::vector<Json> reports;
    DteTypeSelectionFrame::Options options;
    // The frame belongs to the window and so outlives `reports`, which this lambda holds by
    // reference. Nothing may change the selection once the test body has ended.
    options.on_change = [&](const Json& selection) { reports.push_back(selection); };
    auto* frame = new DteTypeSelectionFrame(&window, session(), translations, "Compras", "Info", options);
    ASSERT_EQ(frame->item_codes.size(), static_cast<qsizetype>(merovan::DOC_TYPE.size()));
    EXPECT_EQ(frame->treeview->topLevelItemCount(), frame->item_codes.size());
    QTreeWidgetItem* first = frame->treeview->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("\u2705 01"));
    EXPECT_EQ(first->text(1), "Factura");
    EXPECT_EQ(first->text(2), "Seleccionado");
    EXPECT_EQ(frame->get_selection(), merovan::DteCatalogModel::dte_types_default_selection());

    // A click on a row toggles it.
    frame->resize(700, 600);
    frame->show();
    // visualItemRect answers in viewport coordinates, so the click below is sent to the viewport
    // and not to the tree widget. The frame is resized and shown first so that its rows have a
    // place.
    const QRect cell = frame->treeview->visualItemRect(frame->row_of("03"));
    click(frame->treeview->viewport(), cell.center());
    ASSERT_EQ(reports.size(), 1u);
    // Code 03 starts at 1 by default, so one click takes it to 0, and the row's mark and status
    // text must follow.
    EXPECT_EQ(reports[0]["03"], 0);
    EXPECT_EQ(frame->row_of("03")->text(0), QStringLiteral("\U0001F532 03"));
    EXPECT_EQ(frame->row_of("03")->text(2), "No Seleccionado");
    // Two pixels above the bottom edge lies under the last row only while the rows leave part of
    // the viewport free. A smaller frame or many more types would put a row there.
    click(frame->treeview->viewport(), {5, frame->treeview->viewport()->height() - 2});  // empty space
    EXPECT_EQ(reports.size(), 1u);

    // "Clear all" reports once, every code 0.
    for (QPushButton* button : frame->findChildren<QPushButton*>())
        if (button->text() == "Limpiar Todo")
            button->click();
    // This also guards the search by label above: if no button carried that text, the count would
    // still be 1.
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& [code, value] : reports[1].items())
        EXPECT_EQ(value, 0) << code;

    // A loaded selection overlays the defaults and reports nothing.
    frame->load_selection(Json{{"01", "0"}, {"05", false}});
    // The string "0" and the boolean false are both read as 0. Code 03 was 0 after "Clear all" and
    // is 1 again below, so the load starts from the defaults and not from the current selection.
    EXPECT_EQ(reports.size(), 2u);
    const Json selection = frame->get_selection();
    EXPECT_EQ(selection["01"], 0);
    EXPECT_EQ(selection["05"], 0);
    EXPECT_EQ(selection["03"], 1);
    EXPECT_EQ(selection["15"], 1);
}

TEST_F(FormWidgets, TheChecklistTakesGivenCodesDefaultsAndButtons)
{
    bool pressed = false;
    DteTypeSelectionFrame::Options options;
    // The defaults name 01, which is not among the listed codes, and leave out 99, which is. The
    // selection holds just the listed codes, with 0 for the one that has no default.
    options.default_selection = Json{{"01", 1}, {"03", 0}};
    options.item_codes = QStringList{"03", "99"};
    options.action_buttons = std::vector<DteTypeSelectionFrame::ActionButton>{{"Guardar", [&] { pressed = true; }, {}}};
    // This frame lives on the stack although it has a parent. It is destroyed at the end of the
    // body, before the window, and takes itself off the window's list of children, so it is not
    // deleted twice.
    DteTypeSelectionFrame frame(&window, session(), translations, "T", "I", options);
    EXPECT_EQ(frame.treeview->topLevelItemCount(), 2);
    EXPECT_EQ(frame.row_of("99")->text(1), "");  // unknown type: no name
    EXPECT_EQ(frame.get_selection(), (Json{{"03", 0}, {"99", 0}}));
    frame.toggle_item("99");  // not in the selection and no default: counts as 1, becomes 0
    EXPECT_EQ(frame.get_selection()["99"], 0);
    // 03 has a default of 0, so its toggle starts from that and gives 1, unlike 99 above.
    frame.toggle_item("03");
    EXPECT_EQ(frame.get_selection()["03"], 1);
    const auto buttons = frame.findChildren<QPushButton*>();
    // Given buttons replace the built-in ones, so "Guardar" stands alone. Its empty last field
    // leaves the style at "secondary".
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(merovan::ThemeManager::style_of(buttons[0]), "secondary");
    buttons[0]->click();
    EXPECT_TRUE(pressed);
}

TEST(CalendarGrid, SixWeeksFromTheFirstWeekdayInEveryMonth)
{
    // `first` counts weekdays from 0 for Monday to 6 for Sunday, while QDate::dayOfWeek runs from
    // 1 to 7, hence the minus one below.
    for (int first = 0; first < 7; ++first) {
        // 2024 is a leap year. February 2026 begins on a Sunday and February 2027 on a Monday, so
        // with a matching first weekday the month starts in the very first cell.
        for (int year : {2024, 2026, 2027}) {
            for (int month = 1; month <= 12; ++month) {
                const auto dates = CustomCalendarPopup::month_grid(year, month, first);
                const QDate start(year, month, 1);
                EXPECT_EQ(dates[0].dayOfWeek() - 1, first);
                EXPECT_LE(dates[0], start);
                // Together with the line above, this puts the first of the month in the top row,
                // with at most six days of the previous month before it.
                EXPECT_GT(dates[0].addDays(7), start);
                // The longest case still fits: six leading days and 31 days of the month take 37
                // of the 42 cells.
                EXPECT_GE(dates[41], QDate(year, month, start.daysInMonth()));
                for (int i = 1; i < 42; ++i)
                    ASSERT_EQ(dates[static_cast<std::size_t>(i - 1)].addDays(1), dates[static_cast<std::size_t>(i)]);
            }
        }
    }
    // February 2026 begins on a Sunday.
    EXPECT_EQ(CustomCalendarPopup::month_grid(2026, 2, 6)[0], QDate(2026, 2, 1));
    // With Monday first, Sunday 1 February is the last cell of its row, so the grid begins six
    // days earlier.
    EXPECT_EQ(CustomCalendarPopup::month_grid(2026, 2, 0)[0], QDate(2026, 1, 26));

    // The names are stored from Monday on. Rotating by 6 brings Sunday to the front.
    EXPECT_EQ(CustomCalendarPopup::rotated_days(CustomCalendarPopup::texts("es").day_abbrevs, 6),
              (QStringList{"Do", "Lu", "Ma", "Mi", "Ju", "Vi", "Sa"}));
    // A language without texts of its own falls back to the Spanish ones.
    EXPECT_EQ(CustomCalendarPopup::texts("fr").today_label, "Hoy:");
    EXPECT_EQ(CustomCalendarPopup::texts("en").months[8], "September");

    const QRect screen(0, 0, 1920, 1080);
    // Below the entry there is room: 200 + 30 + a gap of 2 gives 232. In the next case the popup
    // would end at 1000 + 30 + 2 + 280 = 1312, past 1080, so it goes above the entry at 718.
    EXPECT_EQ(CustomCalendarPopup::popup_position(QRect(100, 200, 150, 30), {300, 280}, screen), QPoint(100, 232));
    EXPECT_EQ(CustomCalendarPopup::popup_position(QRect(100, 1000, 150, 30), {300, 280}, screen),
              QPoint(100, 1000 - 280 - 2));
}

TEST_F(FormWidgets, TheCalendarNavigatesAndChoosesAnyShownDay)
{
    auto* entry = new QLineEdit(&window);
    entry->setGeometry(20, 20, 150, 25);
    entry->show();
    QPointer<CustomCalendarPopup> popup =
        new CustomCalendarPopup(entry, QDate(2026, 1, 31), "Fecha", "es", "primary", 6, &session());
    // The outer optional tells whether the callback ran at all, the inner one whether it brought a
    // date.
    std::optional<std::optional<QDate>> finished;
    popup->on_finished = [&](std::optional<QDate> date) { finished = date; };
    EXPECT_EQ(popup->day_buttons().size(), 42u);
    EXPECT_EQ(popup->findChildren<QLabel*>("calendar_day_name").front()->text(), "Do");
    EXPECT_EQ(popup->target_date(), QDate(2026, 1, 31));
    // The chosen day takes the style passed in, other days of the month its outline form, and days
    // of the neighbouring months a grey link style.
    EXPECT_EQ(merovan::ThemeManager::style_of(popup->button_of(QDate(2026, 1, 31))), "primary");
    EXPECT_EQ(merovan::ThemeManager::style_of(popup->button_of(QDate(2026, 1, 5))), "primary-outline");
    EXPECT_EQ(merovan::ThemeManager::style_of(popup->button_of(QDate(2026, 2, 1))), "secondary-link");
    EXPECT_EQ(popup->today_button->text(),
              QStringLiteral("Hoy: ") + QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    // Placed under the entry.
    EXPECT_EQ(popup->pos().x(), entry->mapToGlobal(QPoint(0, 0)).x());

    // To February: the 31st becomes the month's last day.
    EXPECT_TRUE(popup->step_month(1));
    EXPECT_EQ(popup->target_date(), QDate(2026, 2, 28));
    EXPECT_EQ(popup->month_cb->currentText(), "Febrero");
    popup->step_month(-2);
    // The popup remembers the day first asked for. Two months back from 28 February gives 31
    // December, not the 28th, so shortening to a month's end loses nothing.
    EXPECT_EQ(popup->target_date(), QDate(2025, 12, 31));
    EXPECT_EQ(popup->year_cb->currentText(), "2025");
    popup->year_cb->setCurrentText("2028");
    // The typed year is taken over by this call, so it must come before the next step. December
    // 2028 plus two months is then February 2029.
    popup->commit_year_text();
    popup->step_month(2);
    EXPECT_EQ(popup->target_date(), QDate(2029, 2, 28));
    popup->step_month(-12);
    // 2028 is a leap year, so the remembered 31 is now cut to 29.
    EXPECT_EQ(popup->target_date(), QDate(2028, 2, 29));

    // The year box takes at most four digits, and a year out of range is put back.
    int pos = 0;
    // validate takes its text and position by reference, so both need variables.
    QString five = "20281";
    EXPECT_EQ(popup->year_cb->lineEdit()->validator()->validate(five, pos), QValidator::Invalid);
    QString none;
    EXPECT_EQ(popup->year_cb->lineEdit()->validator()->validate(none, pos), QValidator::Acceptable);
    popup->year_cb->setCurrentText(QString::number(QDate::currentDate().year() + 101));
    popup->commit_year_text();
    EXPECT_EQ(popup->year_cb->currentText(), "2028");
    EXPECT_EQ(popup->last_valid_year, 2028);
    // Empty text passes the validator, so that the box can be cleared while typing, but committing
    // it restores the last valid year.
    popup->year_cb->setCurrentText("");
    popup->commit_year_text();
    EXPECT_EQ(popup->year_cb->currentText(), "2028");

    // Beyond the last year the arrow refuses.
    popup->last_valid_year = popup->max_year;
    // Index 11 is December. One more month would be January of the year after max_year, so
    // step_month returns false.
    popup->month_cb->setCurrentIndex(11);
    EXPECT_FALSE(popup->step_month(1));

    // A grey day of the next month is chosen in the next month.
    popup->last_valid_year = 2028;
    popup->month_cb->setCurrentIndex(1);
    // A step of zero stays in February 2028. With Sunday first, its six weeks run from 30 January
    // to 11 March, so 1 March has a button.
    popup->step_month(0);
    QPushButton* grey = popup->button_of(QDate(2028, 3, 1));
    ASSERT_TRUE(grey);
    grey->click();
    EXPECT_TRUE(wait_until([&] { return popup.isNull(); }));
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, QDate(2028, 3, 1));
}

TEST_F(FormWidgets, TheDateEntryOpensOneCalendarAndWritesTheChoice)
{
    auto* field = new EnhancedDateEntry(&window, "en", "Pick", {}, &session());
    field->setGeometry(20, 20, 200, 30);
    field->show();
    int selected = 0;
    QObject::connect(field, &EnhancedDateEntry::date_entry_selected, [&] { ++selected; });

    // February has no 31st, so the text has the right shape but names no day.
    field->entry->setText("31/02/2026");  // not a date: no calendar, the text stays
    field->button->click();
    EXPECT_FALSE(field->popup());
    EXPECT_EQ(field->entry->text(), "31/02/2026");

    // The day comes first and leading zeros may be missing: this is 5 March, not 3 May.
    field->entry->setText("5/3/2026");
    field->button->click();
    QPointer<CustomCalendarPopup> popup = field->popup();
    ASSERT_TRUE(popup);
    // The button stays disabled while the calendar is open, which keeps a second one from being
    // opened. Closing enables it again, with or without a choice.
    EXPECT_FALSE(field->button->isEnabled());
    EXPECT_EQ(popup->language, "en");
    EXPECT_EQ(popup->month_cb->currentText(), "March");
    EXPECT_EQ(popup->target_date(), QDate(2026, 3, 5));

    // Escape closes it without a choice.
    key_click(popup, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return popup.isNull(); }));
    EXPECT_TRUE(field->button->isEnabled());
    EXPECT_EQ(field->entry->text(), "5/3/2026");
    EXPECT_EQ(selected, 0);

    field->button->click();
    popup = field->popup();
    ASSERT_TRUE(popup);
    popup->button_of(QDate(2026, 3, 17))->click();
    EXPECT_TRUE(wait_until([&] { return popup.isNull(); }));
    // A choice is written with two digits for day and month, whatever form the old text had.
    EXPECT_EQ(field->entry->text(), "17/03/2026");
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(field->button->isEnabled());

    // Destroying the field with its calendar open closes the calendar quietly.
    field->button->click();
    popup = field->popup();
    ASSERT_TRUE(popup);
    delete field;
    // No events run between the delete and this check, so the popup must go together with the
    // field and not through a deferred deletion.
    EXPECT_TRUE(popup.isNull());
}

TEST_F(FormWidgets, TheCalendarOpensAboveAnEntryAtTheBottomOfTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget bottom(nullptr, Qt::Window);
    // The window begins 60 px above the bottom of the screen, which leaves no room for a calendar
    // under the entry.
    bottom.setGeometry(100, screen.height() - 60, 300, 40);
    auto* entry = new QLineEdit(&bottom);
    entry->setGeometry(0, 0, 200, 30);
    bottom.show();
    QPointer<CustomCalendarPopup> popup = new CustomCalendarPopup(entry, QDate(2026, 6, 1));
    // The whole window, its frame included, stays 2 px above the entry.
    EXPECT_EQ(popup->frameGeometry().bottom(), entry->mapToGlobal(QPoint(0, 0)).y() - 2 - 1);
    popup->close();
}

TEST_F(FormWidgets, ThePanedWindowSashLightsUpOnlyUnderThePointer)
{
    merovan::EnhancedPanedwindow panes(Qt::Horizontal, &window);
    panes.addWidget(new QLabel("a"));
    panes.addWidget(new QLabel("b"));
    panes.setGeometry(0, 0, 400, 200);
    panes.show();
    EXPECT_EQ(panes.handleWidth(), 4);
    const auto colors = merovan::ThemeManager::current_colors();
    EXPECT_EQ(panes.base_color(), colors.border.name());
    EXPECT_EQ(panes.hover_color(), colors.secondary.name());
    // A splitter's handle 0 is hidden. Handle 1 is the sash between the two labels.
    QSplitterHandle* sash = panes.handle(1);
    EXPECT_EQ(sash->cursor().shape(), Qt::ArrowCursor);

    // sendEvent delivers straight away, so the sash reacts without the real pointer being moved.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(sash, &enter);
    EXPECT_TRUE(panes._hovering_sash);
    EXPECT_EQ(panes.current_sash_color(), colors.secondary.name());
    EXPECT_EQ(sash->cursor().shape(), Qt::SizeHorCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sash, &leave);
    EXPECT_FALSE(panes._hovering_sash);
    EXPECT_EQ(panes.current_sash_color(), colors.border.name());
    EXPECT_EQ(sash->cursor().shape(), Qt::ArrowCursor);
}
