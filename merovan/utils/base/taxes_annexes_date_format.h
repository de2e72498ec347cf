#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace merovan {

// Dates of the tax-annex editor: DD/MM/YYYY.
class TaxesAnnexesDateFormat {
public:
    // Zero-padded DD/MM/YYYY; the empty text for an invalid value.
    static QString format_datetime(const QDateTime& value);
    static QString format_datetime(const QDate& value);
    static QString get_today_formatted();

    // Three "/"-separated parts (each trimmed: digits only; day and month
    // one or two digits, year four) forming a real date.
    static bool is_valid_format(const QString& text);

    // Day and month padded to two digits when valid (1/3/2026 -> 01/03/2026;
    // a valid text holding blanks comes back unchanged), else today.
    static QString validate_or_default(const QString& text);
    static QString validate_or_default(const QString& text, const QDate& today);

    // The partly typed date of a cell, formatted as far as it goes.
    static QString format_date_digits(const QString& raw);
    static int count_digits(const QString& raw);
    // The decimal digits of a text, in order.
    static QString digits_of(QStringView text);
};

}  // namespace merovan
