/*
 * Compares the ids made from fixed names with known values as text and as a 128-bit integer, and
 * checks the marker bits in the raw bytes.
 */
#include <gtest/gtest.h>

#include "merovan/utils/base/uuid_v5.h"

using merovan::UuidV5;

TEST(UuidV5, MatchesRfc4122NameBasedIdsInTheDnsNamespace)
{
    struct Case {
        const char* name;
        const char* text;
        const char* integer;
    };
    const Case cases[] = {
        {"python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d", "181289448026289383154478846676280385117"},
        {"jos\xc3\xa9", "56427d3e-2f74-5a5e-be6d-f835ac729496", "114658839458199053653780157108149458070"},
        {"", "4ebd0208-8328-5d69-8c44-ec50939c0967", "104661169016722362372224050231930259815"},
    };
    for (const auto& c : cases) {
        const UuidV5 id = UuidV5::from_name(c.name);
        EXPECT_EQ(id.to_string(), c.text) << c.name;
        EXPECT_EQ(id.to_big_int().to_string(), c.integer) << c.name;
        // The high half of byte 6 holds the version and the top two bits of byte 8 the variant:
        // "python.org" has 0x53 and 0x9b there, giving 5 and 0x80.
        EXPECT_EQ(id.bytes()[6] >> 4, 5);
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    }
    EXPECT_EQ(UuidV5::from_name("a"), UuidV5::from_name("a"));
    EXPECT_NE(UuidV5::from_name("a"), UuidV5::from_name("A"));
}
