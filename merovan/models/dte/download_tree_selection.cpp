/*
 * Converts between the id of a tree node and its address, year and month. Parsing cuts from the
 * right and tries the longest form first, while from_parts puts separate values through the same
 * year and month tests. Both therefore keep the rule that a month implies a year, on which parts
 * and node_id rely when they append whatever is not empty.
 */
#include "merovan/models/dte/download_tree_selection.h"

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

bool is_year(std::string_view s)
{
    return s.size() == 4 && Utf8Utils::all_ascii_digits(s) && s != "0000";
}

bool is_month(std::string_view s)
{
    // Comparing as text equals comparing as numbers here because both characters are known to be
    // digits; "13" is refused.
    return s.size() == 2 && Utf8Utils::all_ascii_digits(s) && s >= "01" && s <= "12";
}

// Splits "rest_TAIL" when TAIL passes the test.
bool split_tail(std::string_view& rest, std::string& tail, bool (*test)(std::string_view))
{
    // Both outputs change only on success. A "_" at the start is no separator, as it would leave
    // an empty address.
    const std::size_t at = rest.rfind('_');
    if (at == std::string_view::npos || at == 0 || !test(rest.substr(at + 1)))
        return false;
    tail = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
    return true;
}

}  // namespace

std::optional<DownloadTreeSelection> DownloadTreeSelection::parse(std::string_view node_id)
{
    if (node_id.empty())
        return std::nullopt;
    DownloadTreeSelection s;
    std::string_view rest = node_id;
    std::string last;
    // For "a_b_2024_05" this takes "05", then "2024", and leaves the address "a_b".
    if (split_tail(rest, last, &is_month)) {
        std::string year;
        std::string_view before = rest;
        if (split_tail(before, year, &is_year)) {
            s.address_ = std::string(before);
            s.year_ = std::move(year);
            s.month_ = std::move(last);
            return s;
        }
        // In "a_05" the two-digit tail cannot pass as a year either, so the whole text ends up as
        // the address.
        rest = node_id;  // "_MM" without a year belongs to the address
    }
    if (split_tail(rest, last, &is_year)) {
        s.address_ = std::string(rest);
        s.year_ = std::move(last);
        return s;
    }
    s.address_ = std::string(node_id);
    return s;
}

std::optional<DownloadTreeSelection> DownloadTreeSelection::from_parts(std::string address, std::string year,
                                                                       std::string month)
{
    if (address.empty() || (!year.empty() && !is_year(year)) || (!month.empty() && (year.empty() || !is_month(month))))
        return std::nullopt;
    DownloadTreeSelection s;
    s.address_ = std::move(address);
    s.year_ = std::move(year);
    s.month_ = std::move(month);
    return s;
}

std::vector<std::string> DownloadTreeSelection::parts() const
{
    std::vector<std::string> out{address_};
    if (!year_.empty())
        out.push_back(year_);
    if (!month_.empty())
        out.push_back(month_);
    return out;
}

std::string DownloadTreeSelection::node_id() const
{
    std::string id = address_;
    if (!year_.empty())
        id += "_" + year_;
    if (!month_.empty())
        id += "_" + month_;
    return id;
}

}  // namespace merovan
