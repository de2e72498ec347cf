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
