/*
 * Drives a QLineEdit through the events DateEntryAutofill reacts to: key releases shape digits
 * into dd/mm/yyyy, losing the focus checks the date, and a mouse release selects one part. The
 * events are built by hand and delivered by sendEvent before it returns, so the entry needs
 * neither a window nor real focus. Dates that cannot be read fall back to the default given at
 * set-up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "merovan/views/widgets/date_entry_autofill.h"
#include "tests/support/qt_printers.h"
#include "tests/views/views_fixture.h"

using namespace merovan;

namespace {

const QDateTime DEFAULT(QDate(2024, 1, 31), QTime(0, 0));

void type(QLineEdit& entry, const QString& keys)
{
    for (QChar c : keys) {
        entry.insert(QString(c));
        // insert() changes the text without any key event, so the release has to follow by hand.
        // The key code is computed from the character, which limits keys to the digits 0 to 9.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
        QApplication::sendEvent(&entry, &release);
    }
}

void leave(QLineEdit& entry)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&entry, &out);
}

}  // namespace

TEST(DateEntryAutofill, ShapesTypedDigitsAndChecksOnLeaving)
{
    QLineEdit entry;
    const QDateTime stored =
        DateEntryAutofill::setup_date_entry_autofill(&entry, QDateTime(QDate(2024, 1, 31), QTime(15, 30)));
    // The time of day is dropped: 15:30 went in, midnight comes back.
    EXPECT_EQ(stored, DEFAULT);
    EXPECT_EQ(entry.text(), "31/01/2024");  // an empty entry takes the default at set-up

    entry.clear();
    type(entry, "150");
    EXPECT_EQ(entry.text(), "15/0");
    type(entry, "3");
    EXPECT_EQ(entry.text(), "15/03/");
    leave(entry);
    // A day and month without a year are completed with the current year.
    EXPECT_EQ(entry.text(), QStringLiteral("15/03/%1").arg(QDate::currentDate().year()));

    // February has no 31st, so the default returns.
    entry.setText("31/02/2025");
    leave(entry);
    EXPECT_EQ(entry.text(), "31/01/2024");

    // Backspace leaves the text alone, so a slash can be deleted.
    entry.setText("15/");
    entry.backspace();
    QKeyEvent backspace(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(&entry, &backspace);
    EXPECT_EQ(entry.text(), "15");

    // A picked calendar date is checked the same way.
    entry.setText("1/3/2025");
    DateEntryAutofill::check(&entry);
    EXPECT_EQ(entry.text(), "01/03/2025");
}

TEST(DateEntryAutofill, ClickSelectsThePartUnderTheCursor)
{
    QLineEdit entry;
    DateEntryAutofill::setup_date_entry_autofill(&entry, DEFAULT);
    entry.setText("15/03/2025");
    // Position 4 lies inside "03", which spans positions 3 to 5.
    entry.setCursorPosition(4);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&entry, &release);
    // The selection may arrive only after the event loop has run, hence the wait.
    EXPECT_TRUE(test::wait_until([&] { return entry.selectedText() == "03"; })) << entry.selectedText().toStdString();
    EXPECT_EQ(entry.cursorPosition(), 5);
}

TEST(DateEntryAutofill, CoerceSetsTheEntryToTheDateOrTheDefault)
{
    QLineEdit entry;
    entry.setText(" 7/3/2025 ");
    EXPECT_EQ(DateEntryAutofill::coerce_date_entry_or_default(&entry, DEFAULT),
              QDateTime(QDate(2025, 3, 7), QTime(0, 0)));
    EXPECT_EQ(entry.text(), "07/03/2025");
    entry.setText("32/01/2025");
    EXPECT_EQ(DateEntryAutofill::coerce_date_entry_or_default(&entry, DEFAULT), DEFAULT);
    EXPECT_EQ(entry.text(), "31/01/2024");

    // Binding again replaces the first handlers (one check, with the new default).
    DateEntryAutofill::setup_date_entry_autofill(&entry, DEFAULT);
    DateEntryAutofill::setup_date_entry_autofill(&entry, QDateTime(QDate(2023, 5, 2), QTime(0, 0)));
    entry.setText("");
    leave(entry);
    EXPECT_EQ(entry.text(), "02/05/2023");
    // A leftover helper from the first binding would still react to the same events.
    EXPECT_EQ(entry.findChildren<DateEntryAutofill*>().size(), 1);
}
