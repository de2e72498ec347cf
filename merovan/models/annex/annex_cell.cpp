#include "merovan/models/annex/annex_cell.h"

#include <string_view>

namespace merovan {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim(std::string_view s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_blank(s[begin]))
        ++begin;
    while (end > begin && is_blank(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string AnnexCellUtils::text(const AnnexCell& cell)
{
    if (const auto* s = std::get_if<std::string>(&cell))
        return *s;
    if (const auto* d = std::get_if<Decimal>(&cell))
        return d->round2().to_string();
    return std::to_string(std::get<std::int64_t>(cell));
}

bool AnnexCellUtils::is_empty_or_zero(const AnnexCell& cell)
{
    if (const auto* s = std::get_if<std::string>(&cell))
        return s->empty();
    if (const auto* d = std::get_if<Decimal>(&cell))
        return d->is_zero();
    return std::get<std::int64_t>(cell) == 0;
}

std::string AnnexCellUtils::trimmed_text(const AnnexCell& cell)
{
    return trim(text(cell));
}

std::string AnnexCellUtils::first_word(const AnnexCell& cell)
{
    const std::string t = trimmed_text(cell);
    std::size_t end = 0;
    while (end < t.size() && !is_blank(t[end]))
        ++end;
    return t.substr(0, end);
}

}  // namespace merovan
