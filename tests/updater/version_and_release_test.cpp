/*
 * Checks the updater's rules for text it receives: how versions are read and compared, how a
 * release record is filled in, and how addresses and file names are reduced to an acceptable form.
 * The functions are called directly on literal values, without a window or a download. Comparison
 * builds on parsing, so the fallback for unreadable versions decides the results for such text
 * too.
 */
#include <gtest/gtest.h>

#include "archive_downloader.h"
#include "release_info.h"
#include "update_procedure.h"
#include "version_utils.h"

using nlohmann::ordered_json;
using updater::ArchiveDownloader;
using updater::ReleaseInfo;
using updater::UpdateProcedure;
using updater::VersionUtils;
using Version = VersionUtils::Version;

TEST(VersionUtils, ReadsWholeNumbersFromTheLeft)
{
    // Reading stops at the first part that is not a number, so "2.1.beta.4" gives 2.1 and the 4 is
    // lost. With no leading number, or a value that is not text, the result is 0.0.0.0. A part too
    // large for 64 bits is held at the maximum instead of wrapping round.
    const struct {
        ordered_json value;
        Version expected;
    } cases[] = {
        {"1.0.10", {1, 0, 10}},
        {"2.1.beta.4", {2, 1}},
        {" 1.0.0.9.5 ", {1, 0, 0, 9, 5}},
        {"1.", {1}},
        {"v2", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"   ", {0, 0, 0, 0}},
        {2, {0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0}},
        {"99999999999999999999999.1", {UINT64_MAX, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionUtils::parse_version(c.value), c.expected) << c.value.dump();
}

TEST(VersionUtils, ComparesPartByPartAndTheShorterPrefixIsOlder)
{
    const struct {
        const char* a;
        const char* b;
        bool a_newer;
    } cases[] = {
        {"1.0.0.9.5", "1.0.0.9.4", true}, {"1.2.0", "1.2", true},   {"1.2", "1.2.0", false},
        {"1.0.10", "1.0.9", true},        {"1.0.0.0", "1.0.0", true}, {"1.0.0.9.4", "1.0.0.9.4", false},
        {"abc", "0.0.0.1", false},        {"0.0.0.1", "abc", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionUtils::is_newer(ordered_json(c.a), ordered_json(c.b)), c.a_newer) << c.a << " vs " << c.b;
}

TEST(ReleaseInfo, ReadsTheRecordByItsRules)
{
    // Unusable values do not reject the record: an unknown assets mode becomes "patch", a change
    // log that is no list becomes an empty one, the number 2 becomes text, and the unknown member
    // is ignored.
    const ReleaseInfo info = ReleaseInfo::from_dict(ordered_json{{"release_type", "MAJOR"},
                                                                 {"assets_mode", "everything"},
                                                                 {"change_log", "not a list"},
                                                                 {"updater_version", 2},
                                                                 {"version", "1.0.1"},
                                                                 {"executable_url", "https://x.example/m.zip"},
                                                                 {"release_signature", "c2ln"},
                                                                 {"unknown", true}});
    EXPECT_EQ(info.release_type, "major");
    EXPECT_EQ(info.assets_mode, "patch");
    EXPECT_EQ(info.change_log, ordered_json::array());
    EXPECT_EQ(info.updater_version, "2");
    EXPECT_EQ(info.version_text(), "1.0.1");
    EXPECT_EQ(info.release_signature, "c2ln");

    const ReleaseInfo defaults = ReleaseInfo::from_dict(ordered_json::object());
    EXPECT_EQ(defaults.version, "1.0.0.0");
    EXPECT_EQ(defaults.release_type, "minor");
    EXPECT_EQ(defaults.assets_mode, "patch");
    EXPECT_EQ(defaults.updater_version, "0.0.0");
    EXPECT_TRUE(defaults.executable_url.empty());
    EXPECT_TRUE(defaults.release_signature.empty());

    // Plain texts and objects may stand side by side in the change log, and both are kept.
    const ReleaseInfo items = ReleaseInfo::from_dict(
        ordered_json{{"change_log", {"texto", {{"description", "d"}, {"feature", "f"}, {"index", 1}}}}});
    EXPECT_EQ(items.change_log.size(), 2u);
    EXPECT_EQ(items.change_log[1]["index"], 1);
}

TEST(ArchiveNames, CachedArchiveNameAndMaskedAddressesAreSafe)
{
    // Separators and blanks become underscores and leading dots and slashes fall away, so the
    // result cannot lead out of the cache folder. Empty and null still yield a usable name.
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename("1.0.0.9.5"), "1.0.0.9.5");
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename("1.0 beta/2"), "1.0_beta_2");
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename("../../etc"), "etc");
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename(""), "unknown");
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename(nullptr), "unknown");
    EXPECT_EQ(UpdateProcedure::sanitize_version_for_filename(3), "3");

    EXPECT_EQ(ArchiveDownloader::mask_url(""), "<no-url>");
    // The query is replaced as a whole and the user part is dropped, while host, port and path
    // stay readable for the log. An address that cannot be parsed is not echoed at all.
    EXPECT_EQ(ArchiveDownloader::mask_url("https://cdn.example/r/m.zip?token=secret"),
              "https://cdn.example/r/m.zip?REDACTED");
    EXPECT_EQ(ArchiveDownloader::mask_url("https://user:pw@cdn.example:8443"), "https://cdn.example:8443/");
    EXPECT_EQ(ArchiveDownloader::mask_url("http://[::1"), "<invalid-url>");

    // Plain http passes for the loopback address but not for another host; the ftp and file
    // schemes are refused.
    EXPECT_TRUE(ArchiveDownloader::is_allowed_address("https://cdn.example/m.zip"));
    EXPECT_TRUE(ArchiveDownloader::is_allowed_address("http://127.0.0.1:8080/m.zip"));
    EXPECT_FALSE(ArchiveDownloader::is_allowed_address("http://cdn.example/m.zip"));
    EXPECT_FALSE(ArchiveDownloader::is_allowed_address("ftp://cdn.example/m.zip"));
    EXPECT_FALSE(ArchiveDownloader::is_allowed_address("file:///etc/passwd"));
}
