#include <gtest/gtest.h>

#include <string>

#include "merovan/utils/base/base64_utils.h"

using merovan::Base64Utils;

// Strict decoding refuses anything outside the standard form; the canonical
// form also refuses set bits after the last byte (what a JWS header test
// relies on to accept only texts that encode their bytes exactly).
TEST(Base64, StrictAndCanonicalDecoding)
{
    struct Case {
        std::string text;
        bool strict;
        bool canonical;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, true, ""},       {"TWE=", true, true, "Ma"}, {"TWF=", true, false, "Ma"},  // unused bits set
        {"TQ==", true, true, "M"},  {"TR==", true, false, "M"}, {"TWFu", true, true, "Man"}, {"TWF", false, false, ""},
        {"TW=u", false, false, ""}, {"T===", false, false, ""}, {"TW-u", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "left over";
        EXPECT_EQ(Base64Utils::decode_to(out, c.text), c.strict) << c.text;
        if (c.strict) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
        out = "left over";
        EXPECT_EQ(Base64Utils::decode_canonical_to(out, c.text), c.canonical) << c.text;
        EXPECT_EQ(out, c.canonical ? c.bytes : std::string()) << c.text;
        if (c.canonical) {
            EXPECT_EQ(Base64Utils::encode(c.bytes), c.text);
        }
    }
}

// Encoding matches the bit-by-bit definition for every length around the
// several bytes taken at a time, with every byte value in every place.
TEST(Base64, EncodingMatchesTheDefinitionAtEveryLength)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto reference = [&](const std::string& bytes) {
        std::string bits, out;
        for (unsigned char c : bytes)
            for (int b = 7; b >= 0; --b)
                bits.push_back((c >> b) & 1 ? '1' : '0');
        while (bits.size() % 6 != 0)
            bits.push_back('0');
        for (std::size_t i = 0; i < bits.size(); i += 6)
            out.push_back(alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)]);
        while (out.size() % 4 != 0)
            out.push_back('=');
        return out;
    };
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    for (std::size_t length = 0; length <= 20; ++length)
        for (std::size_t start = 0; start + length <= all.size(); start += 7) {
            const std::string bytes = all.substr(start, length);
            const std::string text = Base64Utils::encode(bytes);
            ASSERT_EQ(text, reference(bytes)) << "length " << length << " from " << start;
            std::string back;
            ASSERT_TRUE(Base64Utils::decode_to(back, text));
            ASSERT_EQ(back, bytes);
        }
}
