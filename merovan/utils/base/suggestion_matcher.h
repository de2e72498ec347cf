#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// The fuzzy ranking behind the suggestion combobox, free of widgets.
//
// Texts are compared in a normalised form (trimmed, lower-cased, accents
// dropped, punctuation turned into blanks, blanks collapsed) as sequences of
// code points. An item's score for a query mixes containment of the whole
// query, the share of query words found inside item words and the
// Ratcliff/Obershelp similarity ratio (the matching-blocks ratio of Python's
// difflib, with its rule that very common characters of a long item seed no
// block). Every item that contains the whole query scores exactly 1.0.
class SuggestionMatcher {
public:
    // A normalised text with its words, prepared once per item.
    struct Prepared {
        std::u32string text;
        std::vector<std::u32string> words;

        Prepared() = default;
        explicit Prepared(std::u32string normalised);
    };

    // Minimum score an item must reach to count at all.
    static constexpr double MIN_SCORE = 0.25;
    // Items of this length or more ignore their most common characters as block seeds.
    static constexpr std::size_t AUTOJUNK_MIN_LENGTH = 200;

    static QString normalize(const QString& text);
    static std::u32string normalize_u32(const QString& text);
    static Prepared prepare(const QString& text) { return Prepared(normalize_u32(text)); }

    // The score of an item for a query, both prepared; 0 when either is empty.
    static double score(const Prepared& query, const Prepared& item);
    static double score(const QString& query, const QString& item) { return score(prepare(query), prepare(item)); }

    // 2 x shared characters (with multiplicity) / total length; 1.0 for two empty texts.
    static double quick_ratio(std::u32string_view a, std::u32string_view b);
    // 2 x matched characters / total length by Ratcliff/Obershelp matching of a against b.
    static double ratio(std::u32string_view a, std::u32string_view b);
    // The number of matched characters alone.
    static std::size_t matching_characters(std::u32string_view a, std::u32string_view b);
};

}  // namespace merovan
