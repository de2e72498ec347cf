/*
 * Keeps a date in a line edit well formed by watching its events from a helper object that is the
 * edit's child. Key releases lead to live_format, loss of focus to run_check, and gaining focus or
 * a left click to select_part_later. The date rules come from DateEntryAssist; the code here
 * passes it the text and cursor and writes the results back.
 */
#include "merovan/views/widgets/date_entry_autofill.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace merovan {

namespace {

constexpr const char* OBJECT_NAME = "merovan_date_entry_autofill";

// The helper is found again by its object name among the entry's direct children, so no separate
// table of entries is needed. A null entry gives null.
DateEntryAutofill* find_autofill(QLineEdit* entry)
{
    return entry ? entry->findChild<DateEntryAutofill*>(QString::fromLatin1(OBJECT_NAME), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace

// The entry must not be null. It becomes the parent, so the helper is destroyed with it.
DateEntryAutofill::DateEntryAutofill(QLineEdit* entry, QDateTime default_date, QString format)
    : QObject(entry), entry_(entry), default_date_(std::move(default_date)), format_(std::move(format))
{
    setObjectName(QString::fromLatin1(OBJECT_NAME));
    entry->installEventFilter(this);
}

QDateTime DateEntryAutofill::setup_date_entry_autofill(QLineEdit* entry, const std::optional<QDateTime>& default_date,
                                                       const QString& date_format)
{
    const QDateTime normalized = DateEntryAssist::normalize(default_date);
    if (!entry)
        return normalized;
    // Setting up an entry again replaces its helper; two of them would each handle every key.
    delete find_autofill(entry);
    auto* autofill = new DateEntryAutofill(entry, normalized, date_format);
    autofill->run_check();
    return normalized;
}

// Needs no helper on the entry. Readable text gives that date at midnight, other text the fallback
// with its own time; either way the entry is rewritten in the given format.
QDateTime DateEntryAutofill::coerce_date_entry_or_default(QLineEdit* entry,
                                                          const std::optional<QDateTime>& default_date,
                                                          const QString& date_format)
{
    const QDateTime fallback = DateEntryAssist::normalize(default_date);
    if (!entry)
        return fallback;
    const auto date = DateEntryAssist::parse_date(entry->text().trimmed(), date_format);
    const QDateTime result = date ? QDateTime(*date, QTime(0, 0)) : fallback;
    entry->setText(DateEntryAssist::format_date(result.date(), date_format));
    return result;
}

void DateEntryAutofill::check(QLineEdit* entry)
{
    if (auto* autofill = find_autofill(entry))
        autofill->run_check();
}

void DateEntryAutofill::run_check()
{
    if (!entry_)
        return;
    const QDate date =
        DateEntryAssist::check(entry_->text(), default_date_.date(), format_, QDate::currentDate().year());
    const QString text = DateEntryAssist::format_date(date, format_);
    // setText moves the cursor and clears the selection and undo history, so it is skipped when
    // nothing differs.
    if (entry_->text() != text)
        entry_->setText(text);
}

// Called on key release, when the typed character is already in the text. Deleting and moving keys
// are left out, as reformatting could undo what they did.
void DateEntryAutofill::live_format(int key)
{
    switch (key) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Shift:
            return;
        default:
            break;
    }
    const auto edit = DateEntryAssist::live_format(entry_->text(), entry_->cursorPosition());
    if (!edit.changed)
        return;
    entry_->setText(edit.text);
    // Comes after setText, which puts the cursor at the end. setSelection takes a length, so 3..5
    // becomes (3, 2).
    if (edit.selection_start >= 0)
        entry_->setSelection(edit.selection_start, edit.selection_end - edit.selection_start);
    else
        entry_->setCursorPosition(edit.cursor);
}

void DateEntryAutofill::select_part_later()
{
    QPointer<QLineEdit> entry = entry_;
    // The filter sees the event before the line edit does; the delay lets the edit set its own
    // cursor first, which then tells the part.
    QTimer::singleShot(10, this, [entry] {
        if (!entry)
            return;
        const auto part = DateEntryAssist::part_at(entry->cursorPosition());
        const int length = static_cast<int>(entry->text().size());
        // Short text cuts the part down: with 4 characters, 3..5 selects one; empty text selects
        // nothing.
        const int start = std::min(part.start, length);
        const int end = std::min(part.end, length);
        entry->setSelection(start, end - start);
    });
}

bool DateEntryAutofill::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != entry_)
        return false;
    switch (event->type()) {
        case QEvent::KeyRelease:
            live_format(static_cast<QKeyEvent*>(event)->key());
            break;
        case QEvent::FocusOut:
            // Runs before the edit handles the focus loss, so its editingFinished handlers see the
            // checked date.
            run_check();
            break;
        case QEvent::FocusIn:
            select_part_later();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                select_part_later();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace merovan
