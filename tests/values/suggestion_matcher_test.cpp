#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "merovan/utils/base/suggestion_matcher.h"

using merovan::SuggestionMatcher;

namespace {

std::u32string u32(const QString& text)
{
    const QList<uint> codes = text.toUcs4();
    return std::u32string(codes.begin(), codes.end());
}

const QString LONG_ITEM = [] {
    QString text = QStringLiteral("Servicios de ");
    for (int i = 0; i < 6; ++i)
        text += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("asesoría contable y tributaria para empresas");
    return text;
}();

}  // namespace

TEST(SuggestionMatcher, NormalisesCaseAccentsPunctuationAndBlanks)
{
    const std::pair<QString, QString> cases[] = {
        {"CULTIVO, DE", "cultivo de"},
        {"  Fabricación  ", "fabricacion"},
        {"fabricacion", "fabricacion"},
        {"!!!", ""},
        {"   ", ""},
        {QStringLiteral("Ñandú—café_2"), "nandu cafe_2"},
        {QStringLiteral("\uFB01bra \u2460"), "fibra 1"},  // compatibility forms decompose
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SuggestionMatcher::normalize(text), expected) << text.toStdString();
}

// Expected values computed once with Python's difflib (SequenceMatcher with
// its default autojunk) over the same normalised texts.
TEST(SuggestionMatcher, ScoresMatchTheReferenceRatio)
{
    struct Case {
        QString query;
        QString item;
        double score;
    };
    const Case cases[] = {
        {"cultivo", "01111 Cultivo de cereales excepto arroz y para forrajes", 1.0},
        {"011", "01112 Cultivo de legumbres", 1.0},
        {"CULTIVO, DE", "01112 Cultivo de legumbres", 1.0},
        {"cultvo legumbres", "01112 Cultivo de legumbres", 0.5916666666666666},
        {"legumbres cultivo", "01112 Cultivo de legumbres", 0.7965116279069768},
        {QStringLiteral("fabricación muebles"), QStringLiteral("31001 Fabricación de muebles de madera"),
         0.8833333333333333},
        {"fabricasion de muebles", QStringLiteral("31001 Fabricación de muebles de madera"), 0.6783333333333333},
        {"venta de carros", QStringLiteral("45100 Venta de vehículos automotores"), 0.5980392156862745},
        {QStringLiteral("café"), "Cultivo de cafe", 1.0},
        // Below the floor, or cut off by the quick bound.
        {"arros", "01120 Cultivo de arroz", 0.0},
        {"xyz", "01120 Cultivo de arroz", 0.0},
        {"!!!", "01111 Cultivo", 0.0},
        {"", "01111 Cultivo", 0.0},
        // A long item: its most common characters seed no block.
        {"servicio de asesoria tributaria", LONG_ITEM, 0.696964856230032},
        {"asesoria contable", LONG_ITEM, 1.0},
        {"contabilidad tributaria empresarial", LONG_ITEM, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SuggestionMatcher::score(c.query, c.item), c.score)
            << c.query.toStdString() << " / " << c.item.left(40).toStdString();
}

TEST(SuggestionMatcher, RatioFollowsRatcliffObershelpWithTheLongItemRule)
{
    const std::u32string long_item = SuggestionMatcher::normalize_u32(LONG_ITEM);
    ASSERT_EQ(long_item.size(), 282u);
    struct Case {
        std::u32string a;
        std::u32string b;
        std::size_t matched;
        double ratio;
        double quick;
    };
    const Case cases[] = {
        {U"servicio de asesoria tributaria", long_item, 21, 0.134185303514377, 0.19808306709265175},
        {U"contabilidad tributaria empresarial", long_item, 1, 0.006309148264984227, 0.21451104100946372},
        {U"abcd", U"bcda", 3, 0.75, 1.0},
        {U"cultivo de arroz", U"01120 cultivo de arroz", 16, 0.8421052631578947, 0.8421052631578947},
        {U"qabxcd", U"abycdf", 4, 0.6666666666666666, 0.6666666666666666},
        // 250 "a" in b are all too common to seed; the block found grows over them.
        {U"aaab", U"b" + std::u32string(250, U'a'), 1, 0.00784313725490196, 0.03137254901960784},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuggestionMatcher::matching_characters(c.a, c.b), c.matched);
        EXPECT_DOUBLE_EQ(SuggestionMatcher::ratio(c.a, c.b), c.ratio);
        EXPECT_DOUBLE_EQ(SuggestionMatcher::quick_ratio(c.a, c.b), c.quick);
    }
    EXPECT_DOUBLE_EQ(SuggestionMatcher::ratio(U"", U""), 1.0);
    EXPECT_EQ(u32(QStringLiteral("a\U0001F600b")).size(), 3u);  // code points, not UTF-16 units
    EXPECT_EQ(SuggestionMatcher::matching_characters(u32(QStringLiteral("x\U0001F600")), U"\U0001F600"), 1u);
}
