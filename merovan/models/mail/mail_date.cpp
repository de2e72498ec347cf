/*
 * Turns three forms of a message's date into one MailDate: the words of a header, an ISO text
 * ending in Z, and a count of milliseconds in a given zone. Each reader fills a local MailDate and
 * returns it after the shared check valid() has passed, so a refused input gives nothing rather
 * than a half-filled date. The two text readers keep the clock time as it is written.
 */
#include "merovan/models/mail/mail_date.h"

#include <QDate>
#include <QDateTime>

#include <cstdio>
#include <vector>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

// Only the first three letters count, in either case, so "December" and "DEC" both give 12.
// from_rfc2822 also relies on the empty result to recognise a leading weekday.
std::optional<int> month_number(std::string_view name)
{
    static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3)
        return std::nullopt;
    const std::string lower = Utf8Utils::ascii_lowered(name.substr(0, 3));
    for (int i = 0; i < 12; ++i)
        if (names[i] == lower)
            return i + 1;
    return std::nullopt;
}

// Checks neither digits nor overflow; the callers pass at most four characters that
// all_ascii_digits has accepted.
int to_int(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

bool valid(const MailDate& d)
{
    // QDate refuses days such as 30 February. Second 60 is let through for a leap second, and the
    // year limit keeps the year in text() at four digits.
    return d.year >= 1 && d.year <= 9999 && QDate(d.year, d.month, d.day).isValid() && d.hour >= 0 && d.hour <= 23 &&
           d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 60;
}

}  // namespace

std::optional<MailDate> MailDate::from_rfc2822(std::string_view header)
{
    // Comments ("(CET)") and commas are dropped, then the words are read in order.
    std::string cleaned;
    // The depth of nested brackets: in "a (b (c) d) e" it goes 1, 2, 1, 0, and just "a" and "e"
    // are kept. An unclosed bracket drops the rest of the header.
    int comment = 0;
    for (char c : header) {
        if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (comment == 0)
            cleaned.push_back(c == ',' || c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
    // The words are views into `cleaned`, which must stay unchanged while they are in use.
    std::vector<std::string_view> words;
    std::string_view rest = cleaned;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(' ');
        words.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    std::size_t i = 0;
    // An optional weekday.
    if (i < words.size() && !Utf8Utils::all_ascii_digits(words[i]) && !month_number(words[i]))
        ++i;
    // Day, month and year must all be there; the time may be missing.
    if (i + 3 > words.size())
        return std::nullopt;
    MailDate d;
    std::string_view day = words[i], month = words[i + 1];
    if (!Utf8Utils::all_ascii_digits(day) && Utf8Utils::all_ascii_digits(month))  // "Dec 01 2025"
        std::swap(day, month);
    const std::optional<int> m = month_number(month);
    if (!Utf8Utils::all_ascii_digits(day) || day.size() > 2 || !m)
        return std::nullopt;
    d.day = to_int(day);
    d.month = *m;
    std::string_view year = words[i + 2];
    if (!Utf8Utils::all_ascii_digits(year) || year.size() > 4)
        return std::nullopt;
    d.year = to_int(year);
    // Short years are completed: 25 gives 2025, 99 gives 1999, and the three-digit 125 gives 2025.
    if (year.size() <= 2)
        d.year += d.year < 50 ? 2000 : 1900;
    else if (year.size() == 3)
        d.year += 1900;
    i += 3;
    // Without a time the date stands at midnight. Words after the time, such as a zone, are not
    // read, so the hour stays as written.
    if (i < words.size()) {
        const std::string_view time = words[i];
        int fields[3] = {0, 0, 0};
        int count = 0;
        std::size_t pos = 0;
        // "23:30" fills two fields and leaves the seconds at 0, while a lone "23" fills one and
        // fails the count check below.
        while (pos <= time.size() && count < 3) {
            const std::size_t colon = time.find(':', pos);
            const std::string_view part = time.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
            if (!Utf8Utils::all_ascii_digits(part) || part.size() > 2)
                return std::nullopt;
            fields[count++] = to_int(part);
            if (colon == std::string_view::npos)
                break;
            pos = colon + 1;
        }
        if (count < 2)
            return std::nullopt;
        d.hour = fields[0];
        d.minute = fields[1];
        d.second = fields[2];
    }
    if (!valid(d))
        return std::nullopt;
    return d;
}

std::optional<MailDate> MailDate::from_iso_utc(std::string_view text)
{
    // The shortest form, "2025-12-01T23:30:00Z", has 20 characters. The check also guarantees that
    // the fixed positions 4, 7 and 19 used below exist.
    if (text.size() < 20 || text.back() != 'Z')
        return std::nullopt;
    MailDate d;
    int used = 0;
    // sscanf needs a terminated string, which a view does not promise.
    const std::string copy(text);
    // %n stores the number of characters read without adding to the result, so a full match is six
    // fields and 19 characters.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second,
                    &used) != 6 ||
        used != 19)
        return std::nullopt;
    // What lies between the seconds and the Z: nothing, or a fraction such as ".123", which is
    // checked and then dropped.
    std::string_view tail = text.substr(19, text.size() - 20);
    if (!tail.empty()) {
        if (tail.front() != '.' || !Utf8Utils::all_ascii_digits(tail.substr(1)))
            return std::nullopt;
    }
    // %d skips leading blanks without counting them in its width, so " 2025-1-01T23:30:00" also
    // uses 19 characters; its first dash is at 5, not 4, and it is refused here.
    for (std::size_t k : {4u, 7u})
        if (text[k] != '-')
            return std::nullopt;
    if (!valid(d))
        return std::nullopt;
    return d;
}

std::optional<MailDate> MailDate::from_epoch_ms(std::int64_t milliseconds, const QTimeZone& zone)
{
    // The fields are read in the given zone: 0 ms is 01:00 on 1970-01-01 one hour east of UTC.
    // Parts of a second are dropped.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(milliseconds, zone);
    if (!when.isValid())
        return std::nullopt;
    MailDate d;
    d.year = when.date().year();
    d.month = when.date().month();
    d.day = when.date().day();
    d.hour = when.time().hour();
    d.minute = when.time().minute();
    d.second = when.time().second();
    // QDateTime also covers years outside 1 to 9999, which are refused here.
    if (!valid(d))
        return std::nullopt;
    return d;
}

std::string MailDate::text() const
{
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return out;
}

}  // namespace merovan
