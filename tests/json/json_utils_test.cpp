/*
 * Pins the exact text JsonUtils writes in its several forms and the values it reads back,
 * including integers too wide for 64 bits, which BigInt carries. Most expectations are literal
 * strings, so a change in spacing, escaping or number format shows up as a difference in text. The
 * later tests cover the limits on input, the conversion of single members to text, and the writer
 * that reports what it could not represent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "merovan/utils/base/json_utils.h"

using merovan::BigInt;
using merovan::Json;
using merovan::JsonUtils;

TEST(JsonUtils, StoreFormIsOneAsciiLineWithSpacedSeparators)
{
    auto doc = JsonUtils::parse(
        R"({"_default": {"1": {"name": "Jos\u00e9 \ud83d\ude00", "n": [1, 2.5, true, null]}}, "_totals": {}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(JsonUtils::dump(*doc, JsonUtils::Form::Store),
              R"({"_default": {"1": {"name": "Jos\u00e9 \ud83d\ude00", "n": [1, 2.5, true, null]}}, "_totals": {}})");
    EXPECT_EQ(JsonUtils::dump(*doc, JsonUtils::Form::CompactAscii),
              R"({"_default":{"1":{"name":"Jos\u00e9 \ud83d\ude00","n":[1,2.5,true,null]}},"_totals":{}})");
    EXPECT_EQ(
        JsonUtils::dump(*doc, JsonUtils::Form::Compact),
        "{\"_default\":{\"1\":{\"name\":\"Jos\xc3\xa9 \xf0\x9f\x98\x80\",\"n\":[1,2.5,true,null]}},\"_totals\":{}}");
    EXPECT_EQ(JsonUtils::dump(*doc, JsonUtils::Form::Spaced),
              "{\"_default\": {\"1\": {\"name\": \"Jos\xc3\xa9 \xf0\x9f\x98\x80\", \"n\": [1, 2.5, true, null]}}, "
              "\"_totals\": {}}");
}

TEST(JsonUtils, EscapesControlCharactersQuotesAndDelete)
{
    Json j = std::string("a\"b\\c\n\t\x01\x7f/");
    EXPECT_EQ(JsonUtils::dump(j, JsonUtils::Form::CompactAscii), R"("a\"b\\c\n\t\u0001\u007f/")");
    EXPECT_EQ(JsonUtils::dump(j, JsonUtils::Form::Compact), "\"a\\\"b\\\\c\\n\\t\\u0001\x7f/\"");
}

TEST(JsonUtils, InvalidUtf8BecomesReplacementCharacter)
{
    // The literal is split because a hexadecimal escape takes as many digits as follow it: "\xffb"
    // would be read as one escape.
    Json j = std::string(
        "a\xff"
        "b");
    EXPECT_EQ(JsonUtils::dump(j, JsonUtils::Form::CompactAscii), R"("a\ufffdb")");
}

TEST(JsonUtils, NumbersKeepTheirFormShortestAndFractional)
{
    // The pairs around the switch to an exponent matter most: 1e15 is written out in full and 1e16
    // is not, 0.0001 is and 0.00001 is not. Whole values keep ".0" so that they read back as
    // doubles rather than integers, and exponents have at least two digits.
    const std::pair<double, const char*> cases[] = {
        {100.0, "100.0"},
        {2.675, "2.675"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {123.456, "123.456"},
        {0.0, "0.0"},
        {1e300, "1e+300"},
        {-1.25e-300, "-1.25e-300"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        JsonUtils::append_double(out, value);
        EXPECT_EQ(out, text) << value;
        auto back = JsonUtils::parse(out);
        ASSERT_TRUE(back);
        // Exact equality is intended: the shortest text must still lead back to the same double.
        EXPECT_EQ(back->get<double>(), value);
    }
}

// The boundary is the 64-bit range. 18446744073709551615 is the largest unsigned value and stays
// an ordinary number, while "id" lies above the range and "neg" below the signed minimum, so both
// become big integers. In canonical form "link" moves ahead of "neg", as names are sorted there.
TEST(JsonUtils, BigIntegersReadAndWriteBackDigitForDigit)
{
    const std::string text =
        R"({"id": 123456789012345678901234567890123456789, "neg": -98765432109876543210, "u": 18446744073709551615, "link": 1234567890123456789012345678901234567890123456789012})";
    auto doc = JsonUtils::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(JsonUtils::is_big_int((*doc)["id"]));
    EXPECT_TRUE(JsonUtils::is_big_int((*doc)["neg"]));
    EXPECT_TRUE((*doc)["u"].is_number_unsigned());
    EXPECT_EQ(JsonUtils::to_big_int((*doc)["id"])->to_string(), "123456789012345678901234567890123456789");
    EXPECT_EQ(JsonUtils::dump(*doc, JsonUtils::Form::Store), text);
    EXPECT_EQ(
        JsonUtils::dump(*doc, JsonUtils::Form::Canonical),
        R"({"id":123456789012345678901234567890123456789,"link":1234567890123456789012345678901234567890123456789012,"neg":-98765432109876543210,"u":18446744073709551615})");
    // Values built by the program take the ordinary form when they fit.
    EXPECT_TRUE(JsonUtils::from_big_int(BigInt(42)).is_number_unsigned());
    // This is 2^128 - 1, too wide for an ordinary number, so it keeps the big form.
    EXPECT_TRUE(JsonUtils::is_big_int(
        JsonUtils::from_big_int(*BigInt::from_string("340282366920938463463374607431768211455"))));
}

// Capital B (0x42) comes before a (0x61), which an alphabetical order ignoring case would reverse.
// Objects inside arrays are sorted as well, and non-ASCII text stays raw.
TEST(JsonUtils, CanonicalFormSortsByCodePointAtEveryLevel)
{
    auto doc = JsonUtils::parse(R"({"b": {"z": 1, "a": [{"y": 1, "x": 2}]}, "a": "\u00f1", "B": 0})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(JsonUtils::dump(*doc, JsonUtils::Form::Canonical),
              "{\"B\":0,\"a\":\"\xc3\xb1\",\"b\":{\"a\":[{\"x\":2,\"y\":1}],\"z\":1}}");
}

// Empty containers stay closed on their line, and no line break follows the last brace.
TEST(JsonUtils, IndentedFormKeepsUtf8)
{
    auto doc = JsonUtils::parse(R"({"a": [1, {"b": "\u00e9"}], "e": {}, "f": []})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(JsonUtils::dump_indented(*doc, 2),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"\xc3\xa9\"\n    }\n  ],\n  \"e\": {},\n  \"f\": []\n}");
}

TEST(JsonUtils, LargeObjectsKeepOrderAndLastDuplicateWins)
{
    std::string text = "{";
    for (int i = 0; i < 200; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // The repeats come after all 200 names, so k199 can be last only if they update the existing
    // members instead of being appended.
    text += "\"k5\": \"again\", \"k150\": \"late\"}";
    auto doc = JsonUtils::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 200u);
    EXPECT_EQ((*doc)["k5"], "again");
    EXPECT_EQ((*doc)["k150"], "late");
    EXPECT_EQ(doc->begin().key(), "k0");
    EXPECT_EQ(doc->items().begin().key(), "k0");
    EXPECT_EQ(doc->get_ref<const Json::object_t&>().back().first, "k199");

    auto small = JsonUtils::parse(R"({"a": 1, "a": 2})");
    ASSERT_TRUE(small);
    EXPECT_EQ(JsonUtils::dump(*small, JsonUtils::Form::Compact), R"({"a":2})");
}

// Refusals come back as an empty result with a message in error, and the caller may pass nullptr
// when the message is not wanted.
TEST(JsonUtils, RejectsInvalidOversizeAndTooDeepInput)
{
    std::string error;
    EXPECT_FALSE(JsonUtils::parse("{\"a\": }", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(JsonUtils::parse("{} {}", &error));
    EXPECT_FALSE(JsonUtils::parse("", &error));

    merovan::JsonParseLimits limits;
    // The text is 15 bytes long, so it exceeds the limit although it is valid JSON.
    limits.max_bytes = 10;
    EXPECT_FALSE(JsonUtils::parse(R"({"abcdefgh": 1})", &error, limits));
    EXPECT_NE(error.find("larger"), std::string::npos);

    // Resets the byte limit too; otherwise the 16 brackets below would fail for their size and say
    // nothing about depth.
    limits = {};
    limits.max_depth = 8;
    // The depth limit is inclusive: eight nested arrays pass at a limit of 8 and nine do not.
    EXPECT_TRUE(JsonUtils::parse(std::string(8, '[') + std::string(8, ']'), nullptr, limits));
    EXPECT_FALSE(JsonUtils::parse(std::string(9, '[') + std::string(9, ']'), &error, limits));
    // The default limit protects the recursive writers from a hostile file.
    EXPECT_FALSE(JsonUtils::parse(std::string(100000, '[') + std::string(100000, ']')));
}

// Reading normalises leading zeros and negative zero, and refuses a plus sign, a lone minus and
// empty text.
TEST(BigIntTest, ParsesComparesAndConcatenates)
{
    EXPECT_EQ(BigInt::from_string("007")->to_string(), "7");
    EXPECT_EQ(BigInt::from_string("-0")->to_string(), "0");
    EXPECT_FALSE(BigInt::from_string(""));
    EXPECT_FALSE(BigInt::from_string("12a"));
    EXPECT_FALSE(BigInt::from_string("-"));
    EXPECT_FALSE(BigInt::from_string("+1"));
    const auto a = *BigInt::from_string("99999999999999999999");
    const auto b = *BigInt::from_string("100000000000000000000");
    // Twenty digits against twenty-one: comparing the digits as text would put the nines last.
    EXPECT_LT(a, b);
    EXPECT_LT(*BigInt::from_string("-5"), *BigInt::from_string("-4"));
    EXPECT_LT(*BigInt::from_string("-5"), BigInt(0));
    // Joins the decimal digits: 12 and 340 give 12 * 1000 + 340.
    EXPECT_EQ(BigInt::concat(BigInt(12), BigInt(340)).to_string(), "12340");
    unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    EXPECT_EQ(BigInt::from_uint128(max).to_string(), "340282366920938463463374607431768211455");
    // The largest 64-bit value still converts; one more gives an empty result rather than wrapping
    // to zero.
    EXPECT_EQ(BigInt::from_string("18446744073709551615")->to_uint64(), 18446744073709551615ull);
    EXPECT_FALSE(BigInt::from_string("18446744073709551616")->to_uint64());
}

TEST(JsonUtils, LongTextsRoundTripWhateverTheirBytes)
{
    // Escapes at every offset of the eight-byte fast path, in both forms.
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\x01'), "\x7f", "\xc3\xb1", "\xf0\x9f\x98\x80"};
    for (const auto& special : specials)
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(40, 'A');
            text.insert(at, special);
            for (auto form : {JsonUtils::Form::CompactAscii, JsonUtils::Form::Compact}) {
                const std::string out = JsonUtils::dump(Json(text), form);
                if (form == JsonUtils::Form::CompactAscii) {
                    for (unsigned char c : out)
                        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << at;
                }
                auto back = JsonUtils::parse(out);
                ASSERT_TRUE(back) << out;
                EXPECT_EQ(back->get<std::string>(), text) << at;
            }
        }
}

// A null member, a missing one and a value that is not an object all give an empty result, so a
// caller cannot tell them apart.
TEST(JsonUtils, MemberTextGivesTextsAsTheyAreAndOtherValuesCompact)
{
    const Json object = *JsonUtils::parse(
        R"({"nrc": "234567-8", "nit": 6142301001018, "big": 123456789012345678901234, "list": [1, "a"], "none": null})");
    EXPECT_EQ(JsonUtils::member_text(object, "nrc"), "234567-8");
    EXPECT_EQ(JsonUtils::member_text(object, "nit"), "6142301001018");
    EXPECT_EQ(JsonUtils::member_text(object, "big"), "123456789012345678901234");
    EXPECT_EQ(JsonUtils::member_text(object, "list"), R"([1,"a"])");
    EXPECT_EQ(JsonUtils::member_text(object, "none"), std::nullopt);
    EXPECT_EQ(JsonUtils::member_text(object, "missing"), std::nullopt);
    EXPECT_EQ(JsonUtils::member_text(Json::array({1}), "nrc"), std::nullopt);
}

// The checked writer gives the same text and names the first thing met, in
// the order of the text, that the text cannot hold as it is.
TEST(JsonUtils, CheckedWritingNamesTheFirstValueTheTextCannotHold)
{
    // Places the value under test inside the nested object after a sound member, so the writer has
    // to descend to find it.
    auto with = [](const char* name, Json value) {
        Json doc = *JsonUtils::parse(R"({"a": [1, "x"], "b": {"c": true}})");
        doc["b"][name] = std::move(value);
        return doc;
    };
    // The bad name follows two good members and has a harmless value, so the name alone causes the
    // report.
    Json bad_name = with("ok", 1);
    bad_name["b"][std::string("n\xff")] = 2;
    const struct {
        Json doc;
        std::optional<std::string> problem;
    } cases[] = {
        {with("d", "Jos\xc3\xa9"), std::nullopt},
        {with("d", std::string("x\xc3")), "text that is not UTF-8"},
        {bad_name, "a member name that is not UTF-8"},
        {with("d", std::nan("")), "a number that is not finite"},
        {with("d", Json::binary({1, 2})), "a byte string"},
        {with("d", JsonUtils::make_big_int(BigInt::from_string("123456789012345678901234567890").value())), std::nullopt},
        {[] {
             Json doc = *JsonUtils::parse(R"([1, "a"])");
             // Two problems in one array: infinity stands before the broken text, so it is the one
             // reported.
             doc.push_back(std::numeric_limits<double>::infinity());
             doc.push_back(std::string("\xfe"));
             return doc;
         }(),
         "a number that is not finite"},
    };
    for (const auto& c : cases)
        for (auto form : {JsonUtils::Form::CompactAscii, JsonUtils::Form::Compact}) {
            std::string text = "kept:";
            // Writing does not stop at a problem: the output equals what the unchecked writer
            // gives, added after the text already in the buffer.
            EXPECT_EQ(JsonUtils::dump_to_checked(text, c.doc, form), c.problem) << JsonUtils::dump(c.doc, form);
            EXPECT_EQ(text, "kept:" + JsonUtils::dump(c.doc, form));
        }
}
