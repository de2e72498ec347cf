/*
 * Pins how dotted version text becomes number groups, how two versions compare, and which input
 * falls back to zero. The tests belong together: unreadable text parses to zero, which is why
 * "2.0" beats "abc" in the comparison table.
 */
#include <gtest/gtest.h>

#include "merovan/utils/base/version_utils.h"
#include "tests/support/log_capture.h"

using merovan::Json;
using merovan::VersionUtils;

TEST(VersionUtils, ComparesGroupByGroupAsWholeNumbers)
{
    // Groups are numbers, so 05 is 5 and beats 4. When the shared groups tie, the longer version
    // wins, even if its extra group is 0.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.0.1", "1.0.0.9.4", true},
        {"1.0.10", "1.0.9", true},
        {"1.0.0.9.4.0", "1.0.0.9.4", true},
        {"1.0.0.9.4", "1.0.0.9.4", false},
        {" 1.0.0.9.5 ", "1.0.0.9.4", true},
        {"1.05", "1.4", true},
        {"1.0.0.9.4", "1.0.1", false},
        {"2.0", "abc", true},
        {"abc", "1.0", false},
        {"1.0.0", "1.0.0.9.4", false},
    };
    for (const auto& [remote, local, newer] : cases)
        EXPECT_EQ(VersionUtils::is_strictly_newer(remote, local), newer) << remote << " vs " << local;
}

TEST(VersionUtils, AnythingButDottedDigitsIsZeroWithAWarning)
{
    const VersionUtils::Version zero{0, 0, 0, 0};
    for (const char* text :
         {"1.0.0-beta", "V2.0", "1", "1..2", "", "  ", "1.2.", ".1.2", "1.2a", "99999999999999999999999.1"}) {
        // A fresh capture per text keeps the count of one warning from mixing with earlier rounds.
        merovan::test::LogCapture log;
        EXPECT_EQ(VersionUtils::parse_version(text), zero) << '"' << text << '"';
        EXPECT_EQ(log.count(QtWarningMsg), 1u) << text;
    }
    EXPECT_EQ(VersionUtils::parse_version(Json(5)), zero);
    EXPECT_EQ(VersionUtils::parse_version(Json("1.05")), (VersionUtils::Version{1, 5}));
    EXPECT_EQ(VersionUtils::parse_version("1.0.0.9.4"), (VersionUtils::Version{1, 0, 0, 9, 4}));
}
