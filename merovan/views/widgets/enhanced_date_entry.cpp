#include "merovan/views/widgets/enhanced_date_entry.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

#include "merovan/utils/base/date_entry_assist.h"
#include "merovan/views/widgets/date_entry_autofill.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/custom_calendar_popup.h"

namespace merovan {

EnhancedDateEntry::EnhancedDateEntry(QWidget* master, QString lang, QString title, Options options, Session* session)
    : QFrame(master),
      dateformat(options.dateformat.isEmpty() ? DateEntryAssist::DEFAULT_FORMAT : options.dateformat),
      firstweekday(options.firstweekday),
      bootstyle(options.bootstyle.isEmpty() ? QStringLiteral("primary") : options.bootstyle),
      language(std::move(lang)),
      popup_title(std::move(title)),
      session_(session)
{
    setObjectName(QStringLiteral("enhanced_date_entry"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    entry = new QLineEdit(this);
    entry->setObjectName(QStringLiteral("date_entry"));
    if (options.width > 0)
        entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * options.width + 12);
    ThemeManager::apply_style(entry, bootstyle.toStdString());
    row->addWidget(entry, 1);
    button = new QPushButton(QStringLiteral("\U0001F4C5"), this);
    button->setObjectName(QStringLiteral("date_entry_button"));
    button->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(button, bootstyle.toStdString());
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, &EnhancedDateEntry::open_calendar);
    if (options.startdate)
        set_date(*options.startdate);
}

EnhancedDateEntry::~EnhancedDateEntry()
{
    // The calendar goes with the entry; its answer must not reach a field half torn down.
    if (popup_)
        popup_->on_finished = {};
}

void EnhancedDateEntry::set_date(const QDate& date)
{
    entry->setText(DateEntryAssist::format_date(date, dateformat));
}

std::optional<QDate> EnhancedDateEntry::get_date() const
{
    return DateEntryAssist::parse_date(entry->text().trimmed(), dateformat);
}

void EnhancedDateEntry::open_calendar()
{
    if (popup_)
        return;
    QString text = entry->text().trimmed();
    if (text.isEmpty())
        text = DateEntryAssist::format_date(QDate::currentDate(), dateformat);
    const std::optional<QDate> date = DateEntryAssist::parse_date(text, dateformat);
    if (!date) {
        std::fprintf(stderr, "Date entry text does not match format: %s\n", dateformat.toUtf8().constData());
        return;
    }
    button->setEnabled(false);
    popup_ = new CustomCalendarPopup(entry, *date, popup_title, language, bootstyle, firstweekday, session_);
    QPointer<EnhancedDateEntry> self(this);
    popup_->on_finished = [self](std::optional<QDate> chosen) {
        if (!self)
            return;
        if (self->button)
            self->button->setEnabled(true);
        if (!chosen)
            return;
        self->set_date(*chosen);
        self->entry->setFocus();
        DateEntryAutofill::check(self->entry);
        emit self->date_entry_selected();
    };
}

}  // namespace merovan
