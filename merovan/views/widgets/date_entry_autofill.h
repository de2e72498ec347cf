#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "merovan/utils/base/date_entry_assist.h"

class QLineEdit;

namespace merovan {

// Quick typing of dates into a date field's text entry: live shaping of the
// digits, the part under the cursor selected on focus and click, and the
// check (year completion, else the default date) on leaving the field and
// after a date is picked in the calendar (the date field calls check()).
class DateEntryAutofill : public QObject {
    Q_OBJECT

public:
    // Binds the handlers to the entry (replacing earlier ones), checks its
    // text at once and returns the default date at midnight (nothing: today).
    static QDateTime setup_date_entry_autofill(QLineEdit* entry, const std::optional<QDateTime>& default_date = {},
                                               const QString& date_format = DateEntryAssist::DEFAULT_FORMAT);
    // The entry's date when its trimmed text is one in the format, else the
    // default date; the entry is set to the returned date, at midnight.
    static QDateTime coerce_date_entry_or_default(QLineEdit* entry, const std::optional<QDateTime>& default_date = {},
                                                  const QString& date_format = DateEntryAssist::DEFAULT_FORMAT);
    // The check of an assisted entry (for the calendar's date-picked signal);
    // nothing for an entry without assistance.
    static void check(QLineEdit* entry);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DateEntryAutofill(QLineEdit* entry, QDateTime default_date, QString format);
    void run_check();
    void live_format(int key);
    void select_part_later();

    QPointer<QLineEdit> entry_;
    QDateTime default_date_;
    QString format_;
};

}  // namespace merovan
