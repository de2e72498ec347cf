#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// A calendar month of the stores: year "YYYY" (0001 to 9999) and month "01"
// to "12". Folder and file names of periods are built only from this type,
// so outside text can never steer a path.
class Period {
public:
    // Year of exactly four digits and month of exactly two ("2026", "03").
    static std::optional<Period> from_year_month(std::string_view year, std::string_view month);
    static std::optional<Period> from_numbers(int year, int month);
    // "YYYY-MM".
    static std::optional<Period> parse(std::string_view text);
    // A DTE issue date "YYYY-MM-DD" that is a real calendar date.
    static std::optional<Period> from_issue_date(std::string_view date);

    std::string year() const;       // "2026"
    std::string month() const;      // "03"
    std::string to_string() const;  // "2026-03"
    int year_number() const { return year_; }
    int month_number() const { return month_; }

    friend auto operator<=>(const Period&, const Period&) = default;

private:
    Period(int year, int month) : year_(year), month_(month) {}
    int year_;
    int month_;
};

}  // namespace merovan

template <>
struct std::hash<merovan::Period> {
    std::size_t operator()(const merovan::Period& p) const noexcept
    {
        return std::hash<int>{}(p.year_number() * 100 + p.month_number());
    }
};
