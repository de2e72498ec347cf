/*
 * Reshapes a half-typed date while the user types, and turns finished text into dates and back.
 * live_format splits the text into day, month and year, joins them again with slashes, and places
 * the cursor only if the text changed. check completes a missing year, then relies on parse_date
 * and falls back to the default date. The functions share no state, and the current year is passed
 * in; only normalize reads today's date itself.
 */
#include "merovan/utils/base/date_entry_assist.h"

#include "merovan/utils/base/taxes_annexes_date_format.h"

#include <QStringList>

#include <algorithm>

namespace merovan {

namespace {

// Only ASCII digits count, not the digits of other scripts that QChar::isDigit accepts.
bool is_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A lone first digit that cannot start a two-digit value gets its leading zero.
QString pad_lone(const QString& part, QChar lowest_padded)
{
    // Days pass '4' and months '2' as the lowest digit to pad: "4" becomes "04", while a day "3"
    // waits, since 30 or 31 may follow.
    if (part.size() == 1 && part[0] >= lowest_padded && part[0] <= QLatin1Char('9'))
        return QStringLiteral("0") + part;
    return part;
}

bool ends_with_slash(const QString& s)
{
    return s.endsWith(QLatin1Char('/'));
}

}  // namespace

namespace {

// Each part holds the characters typed so far and may be empty or incomplete.
struct DateParts {
    QString day;
    QString month;
    QString year;
};

// The day, month and year typed so far: split at "/", or, for digits without
// separators, filled in turn; a first digit that cannot start a day or month
// gets its zero.
DateParts date_parts_of(const QString& text, bool has_slash)
{
    const QString all_digits = TaxesAnnexesDateFormat::digits_of(text);
    DateParts parts;
    // One or two digits without a slash take the other branch, where the whole text is the day.
    if (!has_slash && all_digits.size() > 2) {
        // Digits typed or pasted without separators fill day, month, year in turn.
        bool day_done = false, month_done = false;
        // "5112024" fills in turn: 5 cannot start a day and gives "05", then "11" is the month and
        // "2024" the year. Digits after the fourth of the year are dropped.
        for (QChar d : all_digits) {
            if (!day_done) {
                if (parts.day.isEmpty() && d >= QLatin1Char('4')) {
                    parts.day = QStringLiteral("0") + d;
                } else {
                    parts.day += d;
                }
                day_done = parts.day.size() == 2;
            } else if (!month_done) {
                if (parts.month.isEmpty() && d >= QLatin1Char('2')) {
                    parts.month = QStringLiteral("0") + d;
                } else {
                    parts.month += d;
                }
                month_done = parts.month.size() == 2;
            } else if (parts.year.size() < 4) {
                parts.year += d;
            }
        }
    } else {
        // value() gives an empty string for a piece that is not there, so "05/1" simply has an
        // empty year.
        const QStringList pieces = text.split(QLatin1Char('/'));
        parts.day = TaxesAnnexesDateFormat::digits_of(pieces.value(0));
        parts.month = TaxesAnnexesDateFormat::digits_of(pieces.value(1));
        parts.year = TaxesAnnexesDateFormat::digits_of(pieces.value(2));
        // Padding comes before the cut, so a lone "7" becomes "07" and a longer part keeps its
        // first two digits.
        parts.day = pad_lone(parts.day, QLatin1Char('4')).left(2);
        parts.month = pad_lone(parts.month, QLatin1Char('2')).left(2);
        parts.year = parts.year.left(4);
    }
    return parts;
}

// The parts joined with the slashes the typing has reached.
QString joined_date_parts(const QString& text, bool has_slash, const DateParts& parts)
{
    QString result;
    // The text already has a slash, so the day is closed with one even at a single digit: "1/"
    // stays "1/". An empty day gets none, which keeps the result from starting with a slash.
    if (has_slash) {
        result = parts.day;
        if (!result.isEmpty() && !ends_with_slash(result))
            result += QLatin1Char('/');
        // The second slash appears once it was typed or the month is full: "5/3" becomes "05/03/",
        // while "05/1" stays open for a second month digit. The check on the last character
        // prevents a doubled slash when the month is empty.
        if (text.count(QLatin1Char('/')) >= 2 || parts.month.size() == 2) {
            result += parts.month;
            if (!result.isEmpty() && !ends_with_slash(result))
                result += QLatin1Char('/');
        } else {
            result += parts.month;
        }
        result += parts.year;
    } else {
        // Without slashes, one follows each part only when it has two digits: "12" becomes "12/",
        // and "1" stays as it is.
        result = parts.day;
        if (parts.day.size() == 2)
            result += QLatin1Char('/');
        result += parts.month;
        if (parts.day.size() == 2 && parts.month.size() == 2)
            result += QLatin1Char('/');
        result += parts.year;
    }
    return result;
}

// The cursor follows the text's growth; having just finished the day or the
// month, the next part is marked for typing over.
void place_cursor(DateEntryAssist::Edit& edit, const QString& text, const QString& result, int cursor)
{
    // A cursor at the end stays at the end; one inside the text moves by the number of characters
    // added. In "5/11/2024" with the cursor at 1, the added zero moves it to 2, just behind the
    // day, so the month from 3 to 5 is selected.
    const int old_len = static_cast<int>(text.size());
    const int new_len = static_cast<int>(result.size());
    int pos;
    if (cursor >= old_len)
        pos = new_len;
    else if (new_len > old_len)
        pos = cursor + (new_len - old_len);
    else
        pos = cursor;
    // The result can be shorter than the text, so the old position may lie beyond its end.
    pos = std::clamp(pos, 0, new_len);
    edit.cursor = pos;
    // Positions 2 and 5 lie just before the slashes, so the selection starts one further on. The
    // minimum keeps it inside a text whose next part is short or still empty.
    if (pos == 2 && new_len >= 3) {
        edit.selection_start = 3;
        edit.selection_end = std::min(5, new_len);
        edit.cursor = edit.selection_end;
    } else if (pos == 5 && new_len >= 6) {
        edit.selection_start = 6;
        edit.selection_end = std::min(10, new_len);
        edit.cursor = edit.selection_end;
    }
}

}  // namespace

DateEntryAssist::Edit DateEntryAssist::live_format(const QString& text, int cursor)
{
    const bool has_slash = text.contains(QLatin1Char('/'));
    const DateParts parts = date_parts_of(text, has_slash);
    const QString result = joined_date_parts(text, has_slash, parts);

    Edit edit;
    // Text already in shape returns an Edit with `changed` false; its text and cursor are only
    // defaults and must not be applied.
    if (result == text)
        return edit;
    edit.changed = true;
    edit.text = result;
    place_cursor(edit, text, result, cursor);
    return edit;
}

// The ranges assume two-digit parts. A cursor right behind a part still belongs to it: 2 is the
// day, 3 the month, and from 6 on the year.
DateEntryAssist::Part DateEntryAssist::part_at(int cursor)
{
    if (cursor <= 2)
        return {0, 2};
    if (cursor <= 5)
        return {3, 5};
    return {6, 10};
}

QString DateEntryAssist::complete_year(const QString& text, int current_year)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    // Only the lengths are tested, not whether the characters are digits; check leaves that to
    // parse_date. "1/2" comes back unchanged.
    if (parts.size() < 2 || parts[0].size() != 2 || parts[1].size() != 2)
        return text;
    // With 2024 as the current year, "05/11" becomes "05/11/2024".
    if (parts.size() == 2)
        return text + QLatin1Char('/') + QString::number(current_year);
    // The live formatting leaves "dd/mm/" after the month: its year is missing too.
    if (parts.size() == 3 && parts[2].isEmpty())
        return text + QString::number(current_year);
    return text;
}

// The default date is returned just as it was given, even if it is a null date.
QDate DateEntryAssist::check(const QString& text, const QDate& default_date, const QString& format, int current_year)
{
    const QString completed = complete_year(text.trimmed(), current_year);
    if (auto date = parse_date(completed, format))
        return *date;
    return default_date;
}

// Walks format and text side by side, with i as the position in the text. The parts start at -1,
// which marks them as not yet read.
std::optional<QDate> DateEntryAssist::parse_date(const QString& text, const QString& format)
{
    int day = -1, month = -1, year = -1;
    qsizetype i = 0;
    // Takes as many digits as allowed and moves i past them, so "%d%m" reads "1112" as day 11,
    // month 12. Too few digits give -1, which makes the caller refuse the text.
    auto read_number = [&](int min_digits, int max_digits) -> int {
        qsizetype start = i;
        while (i < text.size() && i - start < max_digits && is_digit(text[i]))
            ++i;
        if (i - start < min_digits)
            return -1;
        return text.mid(start, i - start).toInt();
    };
    for (qsizetype f = 0; f < format.size(); ++f) {
        // A "%" at the very end of the format has no directive and is matched as a literal
        // character.
        if (format[f] == QLatin1Char('%') && f + 1 < format.size()) {
            const QChar directive = format[++f];
            int* target = nullptr;
            int min_digits = 1, max_digits = 2;
            if (directive == QLatin1Char('d')) {
                target = &day;
            } else if (directive == QLatin1Char('m')) {
                target = &month;
            } else if (directive == QLatin1Char('Y')) {
                target = &year;
                min_digits = max_digits = 4;
            } else if (directive == QLatin1Char('%')) {
                if (i >= text.size() || text[i] != QLatin1Char('%'))
                    return std::nullopt;
                ++i;
                continue;
            } else {
                return std::nullopt;
            }
            const int value = read_number(min_digits, max_digits);
            // A part that is already set means the format names it twice, which is refused even if
            // both numbers agree.
            if (value < 0 || *target >= 0)
                return std::nullopt;
            *target = value;
        } else {
            if (i >= text.size() || text[i] != format[f])
                return std::nullopt;
            ++i;
        }
    }
    // Refuses leftover text, a format that lacks day, month or year, and year 0, which QDate does
    // not have.
    if (i != text.size() || day < 0 || month < 0 || year < 1)
        return std::nullopt;
    // The numbers may still name no real day, such as 31/02.
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

// 5 November 2024 in the default format gives "05/11/2024". An unknown directive is copied with
// its percent sign, whereas parse_date refuses it.
QString DateEntryAssist::format_date(const QDate& date, const QString& format)
{
    QString out;
    for (qsizetype f = 0; f < format.size(); ++f) {
        if (format[f] == QLatin1Char('%') && f + 1 < format.size()) {
            const QChar directive = format[++f];
            if (directive == QLatin1Char('d'))
                out += QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
            else if (directive == QLatin1Char('m'))
                out += QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0'));
            else if (directive == QLatin1Char('Y'))
                out += QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
            else if (directive == QLatin1Char('%'))
                out += QLatin1Char('%');
            else
                out += QLatin1Char('%') + directive;
        } else {
            out += format[f];
        }
    }
    return out;
}

// A value that is present but invalid counts as nothing and also gives today. The date is taken as
// the value itself shows it, and the result is midnight in local time.
QDateTime DateEntryAssist::normalize(const std::optional<QDateTime>& value)
{
    const QDate date = value && value->isValid() ? value->date() : QDate::currentDate();
    return QDateTime(date, QTime(0, 0));
}

}  // namespace merovan
