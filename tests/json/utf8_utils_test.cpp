#include <gtest/gtest.h>

#include <string>

#include "merovan/utils/base/utf8_utils.h"

using merovan::Utf8Utils;

// The one strict test of UTF-8 behind the JSON reader, the DTE decoder and
// the encryption service: the edges of every sequence length, also right
// after a run of eight ASCII bytes.
TEST(Utf8Utils, AcceptsExactlyWellFormedSequences)
{
    const std::string valid[] = {
        "",
        "plain ascii",
        "12345678\xC3\xB1",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xE2\x82\xAC",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF",
    };
    const std::string invalid[] = {
        "\x80",
        "\xBF",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xC3",
        "\xC3\x28",
        "\xE0\x9F\xBF",
        "\xE2\x82",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "abcdefgh\xC3",
        "abcdefgh\xE2\x82",
    };
    for (const std::string& text : valid)
        EXPECT_TRUE(Utf8Utils::is_valid(text)) << text;
    for (const std::string& text : invalid)
        EXPECT_FALSE(Utf8Utils::is_valid(text)) << text;
    EXPECT_EQ(Utf8Utils::sequence_length(reinterpret_cast<const unsigned char*>("\xF0\x9F\x98\x80"), 4), 4u);
    EXPECT_EQ(Utf8Utils::sequence_length(reinterpret_cast<const unsigned char*>("\xF0\x9F\x98\x80"), 3), 0u);
}

// The mail clients compare folder names and error texts through these: only
// ASCII letters change case and only ASCII white space is trimmed, so an
// accented name's bytes come through whole.
TEST(Utf8Utils, AsciiCaseAndTrimLeaveOtherBytesAlone)
{
    EXPECT_EQ(Utf8Utils::ascii_lowered("INBOX/Facturación Ñ"), "inbox/facturación Ñ");
    EXPECT_EQ(Utf8Utils::ascii_uppered("inbox/facturación ñ"), "INBOX/FACTURACIóN ñ");
    EXPECT_EQ(Utf8Utils::ascii_trimmed(" \t\r\n\v\fLabel 1 \n"), "Label 1");
    EXPECT_EQ(Utf8Utils::ascii_trimmed("\xC2\xA0name\xC2\xA0"), "\xC2\xA0name\xC2\xA0");
    EXPECT_EQ(Utf8Utils::ascii_trimmed(" \t "), "");
}

TEST(Utf8Utils, AllAsciiDigitsWantsAtLeastOneDigitAndNothingElse)
{
    EXPECT_TRUE(Utf8Utils::all_ascii_digits("0123456789"));
    for (const char* text : {"", " 12", "12-3", "1.5", "\xD9\xA1\xD9\xA2", "+7"})
        EXPECT_FALSE(Utf8Utils::all_ascii_digits(text)) << text;
}

// The column widths of the workbooks and the length rules of the annexes
// count what a person sees: an accented letter or an emoji is one.
TEST(Utf8Utils, CodePointsCountsCharactersNotBytes)
{
    EXPECT_EQ(Utf8Utils::code_points(""), 0u);
    EXPECT_EQ(Utf8Utils::code_points("Facturación Ñ"), 13u);
    EXPECT_EQ(Utf8Utils::code_points("\xF0\x9F\x98\x80 ok"), 4u);
}
