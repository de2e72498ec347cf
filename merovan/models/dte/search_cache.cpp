#include "merovan/models/dte/search_cache.h"
#include "merovan/utils/base/qt_text_utils.h"
#include "merovan/utils/base/utf8_utils.h"

#include <QString>

namespace merovan {

namespace {

bool is_ascii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string lower(std::string_view s)
{
    if (is_ascii(s))
        return Utf8Utils::ascii_lowered(s);
    return QtTextUtils::from_utf8(s).toLower().toStdString();
}

std::string without_hyphens(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '-')
            out.push_back(c);
    return out;
}

}  // namespace

std::string SearchCache::normalize_text(std::string_view value)
{
    return without_hyphens(lower(value));
}

std::string SearchCache::normalize_query(std::string_view query)
{
    return normalize_text(QtTextUtils::from_utf8(query).trimmed().toStdString());
}

std::string SearchCache::build_row_search_text(std::span<const std::string> values)
{
    std::string out;
    for (const std::string& value : values) {
        const std::string low = lower(value);
        if (&value != &values.front())
            out.push_back(' ');
        out += low;
        if (low.find('-') != std::string::npos) {
            out.push_back(' ');
            out += without_hyphens(low);
        }
    }
    return out;
}

void SearchCache::cache_row_values(const std::string& row_id, std::span<const std::string> values)
{
    entries_.insert_or_assign(row_id, build_row_search_text(values));
}

bool SearchCache::cached_query_match(const std::string& row_id, std::string_view query) const
{
    return cached_normalized_match(row_id, normalize_query(query));
}

bool SearchCache::cached_normalized_match(const std::string& row_id, std::string_view normalized_query) const
{
    if (normalized_query.empty())
        return true;
    auto it = entries_.find(row_id);
    return it != entries_.end() && it->second.find(normalized_query) != std::string::npos;
}

}  // namespace merovan
