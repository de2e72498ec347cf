#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "merovan/utils/base/decimal.h"

using merovan::Decimal;
using merovan::round_binary_half_even;

namespace {
Decimal dec(const char* text)
{
    auto d = Decimal::from_string(text);
    if (!d)
        throw std::invalid_argument(text);
    return *d;
}
}  // namespace

TEST(Decimal, ReadsDecimalTextKeepingItsScale)
{
    const std::pair<const char*, const char*> cases[] = {
        {"10", "10"},
        {"10.00", "10.00"},
        {" -2.5 ", "-2.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"+7", "7"},
        {"-0", "0"},
        {"0.000", "0.000"},
        {"007.10", "7.10"},
        {"1e3", "1000"},
        {"1.5E-2", "0.015"},
        {"1e-05", "0.00001"},
        {"2.675", "2.675"},
        {"-0.001", "-0.001"},
        {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678"},
        // Beyond 38 significant digits the fraction is rounded half-up.
        {"1.23456789012345678901234567890123456785", "1.2345678901234567890123456789012345679"},
    };
    for (const auto& [text, expected] : cases) {
        auto d = Decimal::from_string(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->to_string(), expected) << text;
    }
}

TEST(Decimal, RefusesTextThatIsNotADecimalOrTooLarge)
{
    for (const char* text : {"",
                             " ",
                             "abc",
                             "1.2.3",
                             "1e",
                             "1e+",
                             "--1",
                             "+-1",
                             "NaN",
                             "nan",
                             "Infinity",
                             "inf",
                             "1,5",
                             "1 2",
                             "0x10",
                             ".",
                             "-",
                             "1_000",
                             "10 USD",
                             "1e38",
                             "123456789012345678901234567890123456789",
                             "1e999999999999"}) {
        EXPECT_FALSE(Decimal::from_string(text)) << '"' << text << '"';
    }
}

TEST(Decimal, QuantizesHalfUpTiesAwayFromZero)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2.675", "2.68"},
        {"-2.675", "-2.68"},
        {"2.665", "2.67"},
        {"2.6749", "2.67"},
        {"10", "10.00"},
        {"0.005", "0.01"},
        {"-0.005", "-0.01"},
        {"0.0049", "0.00"},
        {"1.999", "2.00"},
        {"-1.994", "-1.99"},
        {"123456789012.345", "123456789012.35"},
        {"0.1", "0.10"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(dec(text).round2().to_string(), expected) << text;
    EXPECT_EQ(dec("2.5").quantize(0).to_string(), "3");
    EXPECT_EQ(dec("-2.5").quantize(0).to_string(), "-3");
    EXPECT_EQ(dec("1.2").quantize(4).to_string(), "1.2000");
}

TEST(Decimal, FromDoubleTakesTheShortestTextNotTheBinaryValue)
{
    const std::pair<double, const char*> cases[] = {
        {2.675, "2.675"},   {0.1, "0.1"}, {100.0, "100"}, {1e-05, "0.00001"}, {1e16, "10000000000000000"},
        {-1.005, "-1.005"}, {0.0, "0"},
    };
    for (const auto& [value, expected] : cases) {
        auto d = Decimal::from_double(value);
        ASSERT_TRUE(d) << value;
        EXPECT_EQ(d->to_string(), expected) << value;
    }
    // The binary values of these lie below the tie; the text does not.
    EXPECT_EQ(Decimal::from_double(2.675)->round2().to_string(), "2.68");
    EXPECT_EQ(Decimal::from_double(1.005)->round2().to_string(), "1.01");
    EXPECT_FALSE(Decimal::from_double(std::nan("")));
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
}

TEST(Decimal, ArithmeticIsExact)
{
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ((dec("0.1") + dec("0.2")).to_string(), "0.3");
    EXPECT_EQ((dec("10.00") - dec("0.01")).to_string(), "9.99");
    EXPECT_EQ((dec("1.5") * dec("0.13")).to_string(), "0.195");
    EXPECT_EQ((-dec("4.20")).to_string(), "-4.20");
    Decimal sum;
    for (int i = 0; i < 1000; ++i)
        sum += dec("0.01");
    EXPECT_EQ(sum.to_string(), "10.00");
    sum -= Decimal(10);
    EXPECT_TRUE(sum.is_zero());
}

TEST(Decimal, DividesToAScaleRoundingHalfUp)
{
    struct Case {
        const char* a;
        const char* b;
        int scale;
        const char* expected;
    };
    const Case cases[] = {
        {"10", "3", 2, "3.33"},          {"2", "3", 2, "0.67"},
        {"-2", "3", 2, "-0.67"},         {"2", "-3", 2, "-0.67"},
        {"1", "8", 2, "0.13"},           {"-1", "8", 2, "-0.13"},
        {"113.00", "1.13", 2, "100.00"}, {"100", "0.13", 4, "769.2308"},
        {"0.001", "1000", 2, "0.00"},    {"7", "2", 0, "4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dec(c.a).divide(dec(c.b), c.scale).to_string(), c.expected) << c.a << " / " << c.b;
    EXPECT_THROW(dec("1").divide(dec("0.00"), 2), std::domain_error);
}

TEST(Decimal, ComparesByValue)
{
    EXPECT_EQ(dec("1.0"), dec("1.00"));
    EXPECT_LT(dec("-1"), dec("0.5"));
    EXPECT_GT(dec("2.10"), dec("2.09"));
    EXPECT_LT(dec("-2.10"), dec("-2.09"));
    EXPECT_EQ(dec("0"), dec("-0.000"));
    // Aligning the scales would overflow; the order is still right.
    const Decimal huge = dec("99999999999999999999999999999999999999");
    const Decimal tiny = dec("0.00000000000000000000000000000000000001");
    EXPECT_GT(huge, tiny);
    EXPECT_LT(-huge, tiny);
    EXPECT_LT(tiny, huge);
}

TEST(Decimal, OverflowThrowsInsteadOfWrapping)
{
    const Decimal huge = dec("99999999999999999999999999999999999999");
    EXPECT_THROW(huge + Decimal(1), std::overflow_error);
    EXPECT_THROW(huge * Decimal(10), std::overflow_error);
    EXPECT_THROW(huge.quantize(2), std::overflow_error);
}

TEST(Decimal, ConvertsToDouble)
{
    EXPECT_EQ(dec("2.68").to_double(), 2.68);
    EXPECT_EQ(dec("-0.1").to_double(), -0.1);
    EXPECT_EQ(dec("113.00").to_double(), 113.0);
}

TEST(RoundBinaryHalfEven, RoundsTheBinaryValueTiesToEven)
{
    // Expected values are those of the running totals as stored so far.
    const std::pair<double, double> cases[] = {
        {2.675, 2.67},
        {0.125, 0.12},
        {0.375, 0.38},
        {1.005, 1.0},
        {-2.675, -2.67},
        {100.125, 100.12},
        {0.285, 0.28},
        {1.115, 1.11},
        {113.0, 113.0},
        {0.1 + 0.2, 0.3},
        {12345678.905, 12345678.9},
        {1e20, 1e20},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(round_binary_half_even(value), expected) << value;
    EXPECT_EQ(round_binary_half_even(2.5, 0), 2.0);
    EXPECT_EQ(round_binary_half_even(3.5, 0), 4.0);
    EXPECT_TRUE(std::signbit(round_binary_half_even(-0.001)));
    EXPECT_TRUE(std::isnan(round_binary_half_even(std::nan(""))));
}
