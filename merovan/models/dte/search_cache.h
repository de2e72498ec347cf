#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace merovan {

// The search texts of the rows of one filtered table, by row id (a DTE's
// generation code). Each row's text is built once, when the row is shown or
// changed, so filtering thousands of rows on each keystroke costs one
// substring test per row. Letter case and hyphens are ignored on both sides:
// the query loses its hyphens, and the search text holds every value with and
// without them, so a generation code typed either way finds its row.
class SearchCache {
public:
    // Lower case, without hyphens.
    static std::string normalize_text(std::string_view value);
    // Trimmed, then normalize_text.
    static std::string normalize_query(std::string_view query);
    // Each value in lower case, followed by the same without hyphens when that
    // differs, joined by single blanks.
    static std::string build_row_search_text(std::span<const std::string> values);

    void cache_row_values(const std::string& row_id, std::span<const std::string> values);
    // True for an empty query, or when the query occurs in the row's search
    // text; a row never cached matches only the empty query.
    bool cached_query_match(const std::string& row_id, std::string_view query) const;
    // The same test with a query already normalised (once per keystroke).
    bool cached_normalized_match(const std::string& row_id, std::string_view normalized_query) const;

    void remove(const std::string& row_id) { entries_.erase(row_id); }
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::string> entries_;
};

}  // namespace merovan
