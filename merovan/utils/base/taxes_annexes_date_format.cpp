#include "merovan/utils/base/taxes_annexes_date_format.h"

#include <QStringList>

namespace merovan {

namespace {

bool is_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool all_digits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!is_digit(c))
            return false;
    return true;
}

QString pad2(const QString& s)
{
    return s.size() < 2 ? QString(2 - s.size(), QLatin1Char('0')) + s : s;
}

}  // namespace

QString TaxesAnnexesDateFormat::format_datetime(const QDateTime& value)
{
    return value.isValid() ? format_datetime(value.date()) : QString();
}

QString TaxesAnnexesDateFormat::format_datetime(const QDate& value)
{
    return value.isValid() ? value.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString TaxesAnnexesDateFormat::get_today_formatted()
{
    return format_datetime(QDate::currentDate());
}

bool TaxesAnnexesDateFormat::is_valid_format(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() != 3)
        return false;
    const QString day = parts[0].trimmed(), month = parts[1].trimmed(), year = parts[2].trimmed();
    if (!all_digits(day) || !all_digits(month) || !all_digits(year))
        return false;
    if (day.size() > 2 || month.size() > 2 || year.size() != 4)
        return false;
    const int y = year.toInt();
    return y >= 1 && QDate::isValid(y, month.toInt(), day.toInt());
}

QString TaxesAnnexesDateFormat::validate_or_default(const QString& text)
{
    return validate_or_default(text, QDate::currentDate());
}

QString TaxesAnnexesDateFormat::validate_or_default(const QString& text, const QDate& today)
{
    if (!is_valid_format(text))
        return format_datetime(today);
    const QStringList parts = text.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (!all_digits(part))
            return text;  // valid only once trimmed: left as typed
    return pad2(parts[0]) + QLatin1Char('/') + pad2(parts[1]) + QLatin1Char('/') + parts[2];
}

QString TaxesAnnexesDateFormat::format_date_digits(const QString& raw)
{
    if (raw.trimmed().isEmpty())
        return QString();

    if (!raw.contains(QLatin1Char('/'))) {
        const QString digits = TaxesAnnexesDateFormat::digits_of(raw).left(8);
        if (digits.size() <= 2)
            return digits;
        if (digits.size() <= 4)
            return digits.left(2) + QLatin1Char('/') + digits.mid(2);
        return digits.left(2) + QLatin1Char('/') + digits.mid(2, 2) + QLatin1Char('/') + digits.mid(4);
    }

    QString kept;
    for (QChar c : raw)
        if (is_digit(c) || c == QLatin1Char('/'))
            kept += c;
    kept = kept.left(10);
    const QStringList parts = kept.split(QLatin1Char('/'));

    QString day = TaxesAnnexesDateFormat::digits_of(parts.value(0)).left(2);
    const QString month_digits = TaxesAnnexesDateFormat::digits_of(parts.value(1));
    QString month = month_digits.left(2);
    const QString overflow = month_digits.mid(2);
    const QString year = parts.size() >= 3 ? TaxesAnnexesDateFormat::digits_of(parts[2]).left(4) : overflow.left(4);

    const qsizetype slashes = kept.count(QLatin1Char('/'));
    const bool first_slash = slashes >= 1;
    const bool second_slash = slashes >= 2 || !year.isEmpty();
    if (first_slash && !day.isEmpty())
        day = pad2(day);
    if (second_slash && !month.isEmpty())
        month = pad2(month);

    QString result = day;
    if (first_slash || !month.isEmpty() || !year.isEmpty())
        result += QLatin1Char('/');
    result += month;
    if (second_slash && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    result += year;
    return result.left(10);
}

int TaxesAnnexesDateFormat::count_digits(const QString& raw)
{
    int n = 0;
    for (QChar c : raw)
        if (is_digit(c))
            ++n;
    return n;
}

QString TaxesAnnexesDateFormat::digits_of(QStringView text)
{
    QString out;
    for (QChar c : text)
        if (is_digit(c))
            out += c;
    return out;
}

}  // namespace merovan
