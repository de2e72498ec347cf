/*
 * Checks how font requests given as size, weight and style names become point sizes, plain tuples
 * and toolkit fonts. Tuples are computed on a const manager, while toolkit fonts go through a
 * cache whose size the tests read to tell hits from new entries. Changing the base size empties
 * that cache, and later requests are built from the new base values.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "merovan/font_manager.h"

using merovan::FontManager;
using Tuple = FontManager::FontTuple;

namespace {
// Returns the message of an invalid_argument and "no error" if the call succeeds. An exception of
// another type passes through and fails the test.
std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}
}  // namespace

TEST(FontManager, NamedSizesAreTheIntegerPartOfBaseTimesFactor)
{
    struct Row {
        const char* name;
        int at11;
        int at12;
        int at10;
    };
    // Fractions are cut, not rounded: medium is base times 1.18, so 11 gives 12.98 and becomes 12,
    // where rounding would give 13.
    const Row rows[] = {
        {"tiny", 8, 9, 7},     {"small", 9, 10, 8},    {"normal", 11, 12, 10},  {"medium", 12, 14, 11},
        {"large", 14, 16, 13}, {"xlarge", 17, 19, 16}, {"xxlarge", 22, 24, 20},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FontManager::points_for(11, r.name), r.at11) << r.name;
        EXPECT_EQ(FontManager::points_for(12, r.name), r.at12) << r.name;
        EXPECT_EQ(FontManager::points_for(10, r.name), r.at10) << r.name;
    }
}

TEST(FontManager, FontTuples)
{
    const FontManager fm;
    EXPECT_EQ(fm.get_font_tuple("xlarge", "bold"), (Tuple{"Segoe UI", 17, "bold"}));
    EXPECT_EQ(fm.get_font_tuple("small", "normal", "normal", true), (Tuple{"Segoe UI", 9, "underline"}));
    EXPECT_EQ(fm.get_font_tuple(), (Tuple{"Segoe UI", 11, ""}));
    EXPECT_EQ(fm.get_font_tuple("normal", "bold", "italic", true), (Tuple{"Segoe UI", 11, "bold italic underline"}));
    // Tuples drop an unknown weight or style without complaint, but an unknown size throws, as no
    // points can be computed for it.
    EXPECT_EQ(fm.get_font_tuple("normal", "heavy", "oblique"), (Tuple{"Segoe UI", 11, ""}));
    EXPECT_EQ(fm.get_font_tuple("tiny", "normal", "normal", false, QStringLiteral("Consolas")),
              (Tuple{"Consolas", 8, ""}));
    EXPECT_THROW(fm.get_font_tuple("huge"), std::invalid_argument);
}

TEST(FontManager, UnknownNamesFailNamingTheAllowedOnes)
{
    FontManager fm;
    EXPECT_EQ(
        error_of([&] { fm.get_font("huge"); }),
        "Invalid size 'huge'. Must be one of ['tiny', 'small', 'normal', 'medium', 'large', 'xlarge', 'xxlarge']");
    EXPECT_EQ(error_of([&] { fm.get_font("normal", "heavy"); }),
              "Invalid weight 'heavy'. Must be one of ['normal', 'bold']");
    EXPECT_EQ(error_of([&] { fm.get_font("normal", "bold", "oblique"); }),
              "Invalid style 'oblique'. Must be one of ['normal', 'italic']");
    // The three failed calls above left nothing in the cache.
    EXPECT_EQ(fm.cache_size(), 0u);
}

TEST(FontManager, BuildsAndCachesToolkitFonts)
{
    FontManager fm;
    const QFont title = fm.get_title_font();
    EXPECT_EQ(title.family(), "Segoe UI");
    EXPECT_EQ(title.pointSize(), 17);
    EXPECT_TRUE(title.bold());
    EXPECT_TRUE(title.underline());
    EXPECT_FALSE(fm.get_title_font(false).underline());
    EXPECT_EQ(fm.get_heading_font().pointSize(), 12);
    EXPECT_TRUE(fm.get_heading_font().bold());
    EXPECT_FALSE(fm.get_body_font().bold());
    EXPECT_EQ(fm.get_small_font().pointSize(), 9);
    EXPECT_TRUE(fm.get_label_font().bold());
    EXPECT_TRUE(fm.get_link_font().underline());
    EXPECT_EQ(fm.get_link_font().pointSize(), 9);
    EXPECT_TRUE(fm.get_font("normal", "normal", "italic").italic());
    // Ten calls were made up to here; heading and link were each requested twice with the same
    // key, which leaves 8.
    EXPECT_EQ(fm.cache_size(), 8u);  // one per distinct key, repeats included

    EXPECT_EQ(fm.get_body_font(), fm.get_body_font());
    EXPECT_EQ(fm.cache_size(), 8u);
    // The family is part of the key, so normal size at 11 points in another family adds a ninth
    // entry.
    const QFont consolas = fm.get_font("normal", "normal", "normal", false, QStringLiteral("Consolas"));
    EXPECT_EQ(consolas.family(), "Consolas");
    EXPECT_EQ(consolas.pointSize(), 11);
    EXPECT_EQ(fm.cache_size(), 9u);

    // Cached fonts carry points computed from the old base, so they are all dropped here.
    fm.update_base_size(12);
    EXPECT_EQ(fm.cache_size(), 0u);
    EXPECT_EQ(fm.get_base_size(), 12);
    EXPECT_EQ(fm.get_body_font().pointSize(), 12);
    fm.update_base_family(QStringLiteral("Noto Sans"));
    EXPECT_EQ(fm.get_base_family(), "Noto Sans");
    EXPECT_EQ(fm.get_body_font().family(), "Noto Sans");
    EXPECT_EQ(fm.get_font_tuple().family, "Noto Sans");
}

TEST(FontManager, SizeNamesWithTheSamePointsShareOneFont)
{
    // The key holds the computed points, not the size name; both requests come to 5 points and
    // share one entry.
    FontManager fm(QStringLiteral("Arial"), 5);  // normal 5, medium int(5.9) = 5
    fm.get_font("normal");
    fm.get_font("medium");
    EXPECT_EQ(fm.cache_size(), 1u);
}
