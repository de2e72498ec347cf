/*
 * Rates how well an item's text answers a typed query. Both texts are first normalised and split
 * into words as Prepared values, then score combines containment, word hits and a similarity
 * ratio. The ratio sums the longest common blocks, found again and again to the left and right of
 * each block already taken; a cheaper count of shared characters lets score skip that work for
 * hopeless pairs.
 */
#include "merovan/utils/base/suggestion_matcher.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace merovan {

namespace {

bool is_word_char(char32_t c)
{
    return c == U'_' || QChar::isLetterOrNumber(c);
}

// For each character of b, its positions in b in ascending order; with
// autojunk, characters of a long b that are too common are left out.
class PositionIndex {
public:
    explicit PositionIndex(std::u32string_view b)
    {
        for (std::size_t j = 0; j < b.size(); ++j)
            positions_[b[j]].push_back(static_cast<int>(j));
        if (b.size() >= SuggestionMatcher::AUTOJUNK_MIN_LENGTH) {
            // The limit is one percent of the length plus one: for 250 characters it is 3, so a
            // character that occurs four times is dropped.
            const std::size_t limit = b.size() / 100 + 1;
            for (auto it = positions_.begin(); it != positions_.end();) {
                if (it->second.size() > limit)
                    it = positions_.erase(it);
                else
                    ++it;
            }
        }
    }
    const std::vector<int>* find(char32_t c) const
    {
        auto it = positions_.find(c);
        return it == positions_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<char32_t, std::vector<int>> positions_;
};

struct Block {
    int i = 0, j = 0, size = 0;
};

// The longest block of a[alo, ahi) and b[blo, bhi) whose seed characters are
// indexed; the earliest in a, then in b, among equally long ones. The block
// then grows over equal characters at both ends, unindexed ones included.
Block find_longest_match(std::u32string_view a, std::u32string_view b, const PositionIndex& index, int alo, int ahi,
                         int blo, int bhi, std::vector<int>& row, std::vector<int>& next, std::vector<int>& touched,
                         std::vector<int>& next_touched)
{
    // An empty block at the start of both ranges. If no indexed character matches, only the
    // forward growth below can still find something, and only from this point.
    Block best{alo, blo, 0};
    // row[j + 1]: length of the block ending at a[i - 1], b[j] (zero unless touched).
    for (int i = alo; i < ahi; ++i) {
        next_touched.clear();
        if (const std::vector<int>* js = index.find(a[static_cast<std::size_t>(i)])) {
            for (int j : *js) {
                if (j < blo)
                    continue;
                // Positions ascend, so nothing after this one can lie in the range.
                if (j >= bhi)
                    break;
                // Extends the block that ended one character earlier in both texts. The shift by
                // one lets j = 0 read row[0], which is never written and stays zero.
                const int k = row[static_cast<std::size_t>(j)] + 1;
                next[static_cast<std::size_t>(j) + 1] = k;
                next_touched.push_back(j + 1);
                // Strictly greater, so the earliest of equally long blocks is kept.
                if (k > best.size)
                    best = {i - k + 1, j - k + 1, k};
            }
        }
        // Clearing just the touched cells before the swap hands the next round an all-zero row
        // without wiping its whole length.
        for (int t : touched)
            row[static_cast<std::size_t>(t)] = 0;
        std::swap(row, next);
        std::swap(touched, next_touched);
    }
    // The buffers are shared by all calls for one pair of texts and must be left all zero, or the
    // next range would continue blocks of this one.
    for (int t : touched)
        row[static_cast<std::size_t>(t)] = 0;
    touched.clear();

    while (best.i > alo && best.j > blo &&
           a[static_cast<std::size_t>(best.i - 1)] == b[static_cast<std::size_t>(best.j - 1)]) {
        --best.i;
        --best.j;
        ++best.size;
    }
    while (best.i + best.size < ahi && best.j + best.size < bhi &&
           a[static_cast<std::size_t>(best.i + best.size)] == b[static_cast<std::size_t>(best.j + best.size)])
        ++best.size;
    return best;
}

}  // namespace

SuggestionMatcher::Prepared::Prepared(std::u32string normalised) : text(std::move(normalised))
{
    std::size_t start = 0;
    // An empty text passes once and adds no word; the check on end > start also skips doubled
    // blanks.
    while (start <= text.size()) {
        std::size_t end = text.find(U' ', start);
        if (end == std::u32string::npos)
            end = text.size();
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// " Café-Bar (2) " becomes "cafe bar 2": lower case, no accents, one blank between words and none
// at the ends.
std::u32string SuggestionMatcher::normalize_u32(const QString& text)
{
    const QString lowered = text.trimmed().toLower();
    if (lowered.isEmpty())
        return {};
    // The decomposition splits an accented letter into its base letter and combining marks, so the
    // loop can drop the marks alone.
    const QList<uint> decomposed = lowered.normalized(QString::NormalizationForm_KD).toUcs4();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(decomposed.size()));
    bool pending_blank = false;
    for (uint code : decomposed) {
        const auto c = static_cast<char32_t>(code);
        if (QChar::combiningClass(c) != 0)
            continue;
        if (is_word_char(c)) {
            // The blank is written only when another word character follows, which is why trailing
            // punctuation leaves none.
            if (pending_blank && !out.empty())
                out.push_back(U' ');
            pending_blank = false;
            out.push_back(c);
        } else {
            // Punctuation becomes a blank; runs of blanks collapse into one.
            pending_blank = true;
        }
    }
    return out;
}

QString SuggestionMatcher::normalize(const QString& text)
{
    const std::u32string normalised = normalize_u32(text);
    return QString::fromUcs4(normalised.data(), static_cast<qsizetype>(normalised.size()));
}

// An upper bound of ratio, because the order of the characters is ignored: "abc" and "cba" give
// 1.0 here but 2 * 1 / 6 = 0.33 there.
double SuggestionMatcher::quick_ratio(std::u32string_view a, std::u32string_view b)
{
    const std::size_t length = a.size() + b.size();
    if (length == 0)
        return 1.0;
    std::unordered_map<char32_t, int> available;
    for (char32_t c : b)
        ++available[c];
    std::size_t matches = 0;
    for (char32_t c : a) {
        auto it = available.find(c);
        // Each character of b can be used up once, so repeats in a count only as often as b has
        // them.
        if (it != available.end() && it->second > 0) {
            --it->second;
            ++matches;
        }
    }
    return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
}

// For "abxcd" and "abcd" the first block is "ab"; the ranges to its right then give "cd", four
// characters in all, and ratio makes 8 / 9 of it.
std::size_t SuggestionMatcher::matching_characters(std::u32string_view a, std::u32string_view b)
{
    if (a.empty() || b.empty())
        return 0;
    // Built once over the whole of b; each search narrows it to its own range.
    const PositionIndex index(b);
    std::vector<int> row(b.size() + 1, 0), next(b.size() + 1, 0), touched, next_touched;
    std::vector<std::tuple<int, int, int, int>> queue{{0, static_cast<int>(a.size()), 0, static_cast<int>(b.size())}};
    std::size_t matched = 0;
    while (!queue.empty()) {
        // Taken from the back, but the order does not matter, since the ranges are independent and
        // only their sum counts.
        const auto [alo, ahi, blo, bhi] = queue.back();
        queue.pop_back();
        const Block block = find_longest_match(a, b, index, alo, ahi, blo, bhi, row, next, touched, next_touched);
        if (block.size == 0)
            continue;
        matched += static_cast<std::size_t>(block.size);
        // A side that is empty in either text cannot match and is not queued.
        if (alo < block.i && blo < block.j)
            queue.emplace_back(alo, block.i, blo, block.j);
        if (block.i + block.size < ahi && block.j + block.size < bhi)
            queue.emplace_back(block.i + block.size, ahi, block.j + block.size, bhi);
    }
    return matched;
}

double SuggestionMatcher::ratio(std::u32string_view a, std::u32string_view b)
{
    const std::size_t length = a.size() + b.size();
    if (length == 0)
        return 1.0;
    return 2.0 * static_cast<double>(matching_characters(a, b)) / static_cast<double>(length);
}

double SuggestionMatcher::score(const Prepared& query, const Prepared& item)
{
    const std::u32string& q = query.text;
    const std::u32string& t = item.text;
    if (q.empty() || t.empty())
        return 0.0;
    const double containment = t.find(q) != std::u32string::npos ? 0.7 : 0.0;
    std::size_t hits = 0;
    // A query word counts when it occurs anywhere inside one item word, so a half-typed word
    // already hits.
    for (const std::u32string& word : query.words)
        if (std::any_of(item.words.begin(), item.words.end(),
                        [&](const std::u32string& w) { return w.find(word) != std::u32string::npos; }))
            ++hits;
    const double words =
        query.words.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(query.words.size());
    // Skips the costly ratio. As quick_ratio bounds it from above, a pair dropped here would have
    // stayed below 0.65 * 0.3 + 0.35 * 0.2 = 0.265.
    if (quick_ratio(q, t) < 0.2 && containment == 0.0 && words < 0.3)
        return 0.0;
    const double similarity = ratio(q, t);
    // The first rating favours the query as one piece, the second its words in any order. "bar" in
    // "cafe bar" gets 0.7 + 0.3 = 1.0; "bar cafe" against it is not contained, but both words hit
    // and the ratio is 0.5, giving 0.65 + 0.175 = 0.825.
    const double value = std::max(containment + 0.3 * words, 0.65 * words + 0.35 * similarity);
    return value < MIN_SCORE ? 0.0 : value;
}

}  // namespace merovan
