/*
 * Turns text or numbers into a checked year and month and writes them back with leading zeros.
 * Every factory ends in from_numbers, the one place that tests the ranges, so a Period made by
 * them holds a year from 1 to 9999 and a month from 1 to 12.
 */
#include "merovan/utils/base/period.h"

namespace merovan {

namespace {

// Exactly `width` ASCII digits, as a number; -1 otherwise.
int digits_value(std::string_view text, std::size_t width)
{
    // The fixed width refuses signs, blanks and short forms such as "3", and keeps the callers'
    // two and four digits far from overflow.
    if (text.size() != width)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_leap(int year)
{
    // By this rule 2000 and 2024 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked.
int days_in_month(int year, int month)
{
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

std::string padded(int value, int width)
{
    std::string text = std::to_string(value);
    if (text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

}  // namespace

std::optional<Period> Period::from_numbers(int year, int month)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return std::nullopt;
    return Period(year, month);
}

std::optional<Period> Period::from_year_month(std::string_view year, std::string_view month)
{
    // A malformed part arrives as -1 and fails the range test, so it needs no test of its own.
    return from_numbers(digits_value(year, 4), digits_value(month, 2));
}

std::optional<Period> Period::parse(std::string_view text)
{
    if (text.size() != 7 || text[4] != '-')
        return std::nullopt;
    return from_year_month(text.substr(0, 4), text.substr(5, 2));
}

std::optional<Period> Period::from_issue_date(std::string_view date)
{
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    auto period = from_year_month(date.substr(0, 4), date.substr(5, 2));
    const int day = digits_value(date.substr(8, 2), 2);
    // The period is tested first because days_in_month needs its valid month. "2023-02-29" fails
    // here, as that February has 28 days.
    if (!period || day < 1 || day > days_in_month(period->year_, period->month_))
        return std::nullopt;
    return period;
}

std::string Period::year() const
{
    return padded(year_, 4);
}
std::string Period::month() const
{
    return padded(month_, 2);
}
std::string Period::to_string() const
{
    return year() + "-" + month();
}

}  // namespace merovan
