#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace merovan {

// The typing rules of an assisted date field ("dd/mm/yyyy" by default):
// slashes and leading zeros inserted while typing, a missing year completed,
// the day, month or year part selected under the cursor, and a default date
// for text that is not a date. Widget-free; the views bind it to entries.
class DateEntryAssist {
public:
    static inline const QString DEFAULT_FORMAT = QStringLiteral("%d/%m/%Y");

    // The text after a key release, and where the cursor and selection go.
    struct Edit {
        bool changed = false;  // false: leave the field as it is
        QString text;
        int cursor = 0;
        int selection_start = -1;  // -1: no selection
        int selection_end = -1;
    };
    static Edit live_format(const QString& text, int cursor);

    // The part under the cursor: [start, end) with the cursor put at end.
    struct Part {
        int start = 0;
        int end = 0;
    };
    static Part part_at(int cursor);

    // "dd/mm" (both parts of two characters) gets "/" and the year; so does
    // "dd/mm/", which the live formatting shows once the month is typed.
    static QString complete_year(const QString& text, int current_year);

    // The check on leaving the field: the trimmed text, its year completed;
    // its date when it is one in the format, else the default date.
    static QDate check(const QString& text, const QDate& default_date, const QString& format, int current_year);

    // A date in a strftime-style format of %d, %m (one or two digits), %Y
    // (four digits), %% and literal characters; the whole text must match
    // and name a real date.
    static std::optional<QDate> parse_date(const QString& text, const QString& format = DEFAULT_FORMAT);
    // The date in the format, day and month zero-padded.
    static QString format_date(const QDate& date, const QString& format = DEFAULT_FORMAT);

    // Nothing: today; any date-time: its date at midnight.
    static QDateTime normalize(const std::optional<QDateTime>& value);
};

}  // namespace merovan
