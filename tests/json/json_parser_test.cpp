/*
 * Holds JsonUtils::parse against nlohmann's own parser, first on a hand-picked table of edge cases
 * and then on generated documents, where the writer is tested along with it. Agreement means the
 * same verdict, and for accepted text the same written result. Repeated names are left out of both
 * comparisons, since the two readers differ there, and have a test of their own at the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "merovan/utils/base/json_utils.h"

using merovan::Json;
using merovan::JsonUtils;

namespace {

// The reader must accept and reject exactly what nlohmann's reference
// parser does, and build the same values (types included), for every input
// without big integers or repeated names (where it deliberately differs).
TEST(JsonParser, AgreesWithTheReferenceParser)
{
    const char* inputs[] = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
        "\xEF\xBB\xBF{\"bom\":1}",
        "0",
        "-0",
        "1",
        "-1",
        "0.5",
        "-0.0",
        "1e2",
        "1E+2",
        "1e-2",
        "2.5e300",
        "1e400",
        "-1e400",
        "1e-400",
        "18446744073709551615",
        "-9223372036854775808",
        "9223372036854775808",
        "123456.789e-3",
        "\"\"",
        "\"plain\"",
        R"("esc \" \\ \/ \b \f \n \r \t")",
        R"("\u00f1\u00D1\u20ac\ud83d\ude00\u0000")",
        "\"ñandú €\xF0\x9F\x98\x80\"",
        "true",
        "false",
        "null",
        "\"\x7f\"",
        R"({"a":{"b":{"c":[null,true,false,{"d":"e"}]}},"f":[[],[{}]],"g":-12.5})",
        // Rejected:
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[1 2]",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "0x10",
        "tru",
        "nul",
        "falsey",
        "NaN",
        "Infinity",
        "\"unterminated",
        "\"bad \\x\"",
        "\"\\u12\"",
        "\"\\ud83d\"",
        "\"\\ud83dx\"",
        "\"\\ude00\"",
        "\"\\ud83d\\u0041\"",
        "\"tab\tin\"",
        "\"nl\nin\"",
        "\"\xff\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\"",
        "[1]x",
        "{} {}",
        "\xEF\xBB",
        "[\"a\",\x01]",
    };
    for (const char* input : inputs) {
        std::string error;
        const auto ours = JsonUtils::parse(input, &error);
        Json reference;
        bool reference_ok = true;
        try {
            reference = Json::parse(input);
        } catch (const Json::exception&) {  // parse errors and number overflow
            reference_ok = false;
        }
        // A fatal check, because the lines below rely on both verdicts being equal: once it
        // passes, an empty result means that both parsers refused.
        ASSERT_EQ(ours.has_value(), reference_ok) << input << " / " << error;
        if (!ours) {
            EXPECT_FALSE(error.empty()) << input;
            continue;
        }
        // nlohmann compares numbers by value, so 1 and 1.0 pass here; the text comparison that
        // follows is what tells them apart.
        EXPECT_EQ(*ours, reference) << input;
        EXPECT_EQ(ours->dump(), reference.dump()) << input;  // same types and number forms
    }
}

// The seed is fixed, so a failing document comes back on the next run of the same build.
TEST(JsonParser, AgreesOnGeneratedDocuments)
{
    std::mt19937 rng(20250314);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::function<Json(int)> make = [&](int depth) -> Json {
        // Below depth 4 the choice shrinks to the five scalar kinds, which ends the recursion:
        // containers occur at depths 0 to 4 and the deepest values sit at depth 5.
        switch (depth > 4 ? pick(5) : pick(7)) {
            case 0:
                // Shifts the generator's 32-bit range to -2147483648 through 2147483647, so
                // negative integers turn up as well.
                return Json(static_cast<std::int64_t>(rng()) - 2147483648LL);
            case 1:
                // Scales by a power of two from -30 to 9, giving fractions a double holds exactly:
                // 3 with exponent -2 is 0.75.
                return Json(std::ldexp(static_cast<double>(rng()), pick(40) - 30));
            case 2: {
                std::string s;
                const char* pieces[] = {"a", "ñ", "\"", "\\", "\n", "\x01", "€", "😀", "/", " "};
                for (int i = pick(8); i > 0; --i)
                    s += pieces[pick(10)];
                return Json(s);
            }
            case 3:
                return Json(pick(2) == 0);
            case 4:
                return Json(nullptr);
            case 5: {
                Json a = Json::array();
                for (int i = pick(6); i > 0; --i)
                    a.push_back(make(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                // Up to 39 members, enough for large objects too. Counting down keeps names
                // distinct within an object and out of sorted order, so a reader that sorted them
                // would be noticed.
                for (int i = pick(40); i > 0; --i) {
                    std::string key("k");  // built by append: GCC 12 warns falsely on "k" + std::string
                    key.append(std::to_string(i)).append("_").append(std::to_string(depth));
                    o[key] = make(depth + 1);
                }
                return o;
            }
        }
    };
    // Each document is written in three forms, which makes 600 texts.
    for (int round = 0; round < 200; ++round) {
        const Json doc = make(0);
        for (const auto form : {JsonUtils::Form::Store, JsonUtils::Form::CompactAscii, JsonUtils::Form::Compact}) {
            const std::string text = JsonUtils::dump(doc, form);
            const auto ours = JsonUtils::parse(text);
            ASSERT_TRUE(ours) << text;
            // Compares with the reference on the same text, then writes the parsed value again in
            // the same form, which has to give back the identical text.
            EXPECT_EQ(ours->dump(), Json::parse(text).dump());
            EXPECT_EQ(JsonUtils::dump(*ours, form), text);
        }
    }
}

TEST(JsonParser, RepeatedNamesKeepTheirPlaceAndTheLastValueInLargeObjectsToo)
{
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats one early and one late name of the hundred, and nests a repeat inside a small object
    // so that both sizes are covered.
    text += "\"k3\":\"three\",\"k70\":{\"x\":1,\"x\":2}}";
    const auto doc = JsonUtils::parse(text);
    ASSERT_TRUE(doc);
    // The size stays 100, not 102, and k3 is still fourth: a repeat replaces the value in place
    // and does not move the member to the end.
    EXPECT_EQ(doc->size(), 100u);
    EXPECT_EQ(doc->at("k3"), "three");
    EXPECT_EQ(JsonUtils::dump(doc->at("k70"), JsonUtils::Form::Compact), R"({"x":2})");
    EXPECT_EQ(std::next(doc->begin(), 3).key(), "k3");
}

}  // namespace
