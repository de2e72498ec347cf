#include "merovan/models/annex/annex_cell.h"

#include <string_view>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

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
    return std::string(Utf8Utils::ascii_trimmed(text(cell)));
}

std::string AnnexCellUtils::first_word(const AnnexCell& cell)
{
    const std::string t = trimmed_text(cell);
    std::size_t end = 0;
    while (end < t.size() && !Utf8Utils::is_ascii_space(t[end]))
        ++end;
    return t.substr(0, end);
}

}  // namespace merovan
