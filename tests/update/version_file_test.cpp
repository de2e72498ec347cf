/*
 * Tests how version.json decides whether translations are rebuilt, which version counts as
 * installed and whether a changelog is due. Each test writes the file, or leaves it out, calls the
 * static functions of VersionFileManager on the temporary folder and compares the file afterwards.
 * What matters throughout is that foreign members survive a save and that damaged files have a
 * defined result.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/app/version_file_manager.h"
#include "tests/support/temp_dir.h"

using merovan::Json;
using merovan::VersionFileManager;
using merovan::test::TempDir;

namespace {

class VersionFile : public ::testing::Test {
protected:
    QString data() const { return QString::fromStdString(dir_.path().string()); }
    std::string path() const { return (dir_ / "version.json").string(); }
    void write(const std::string& text) const { merovan::test::write_file(path(), text); }
    // Parsing throws on invalid JSON, so a broken file fails the test instead of comparing as
    // empty.
    Json read() const { return Json::parse(merovan::test::read_file(path())); }
    TempDir dir_;
};

}  // namespace

TEST_F(VersionFile, FirstStartRegeneratesAndRecordsBothVersions)
{
    EXPECT_TRUE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4"));
    VersionFileManager::save_translations_version(data(), false, data(), "1.0.0.9.4");
    EXPECT_EQ(read(), Json::parse(R"({"version": "1.0.0.9.4", "translations_version": "1.0.0.9.4"})"));
    // Indented by four blanks, UTF-8.
    EXPECT_NE(merovan::test::read_file(path()).find("\n    \"version\": \"1.0.0.9.4\""), std::string::npos);
    // The save has recorded the catalogue version, so the same question now gets the opposite
    // answer.
    EXPECT_FALSE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4"));
}

// There is no translations_version here, so the installed version decides, and it equals the
// running one. Comparing the raw text shows that asking does not rewrite the file.
TEST_F(VersionFile, TheUpdatersFileOfTheSameVersionIsLeftAlone)
{
    const std::string text = R"({"version": "1.0.0.9.4", "show_changelog": true, "release_type": "minor"})";
    write(text);
    EXPECT_FALSE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4"));
    EXPECT_EQ(merovan::test::read_file(path()), text);
}

TEST_F(VersionFile, AnOlderVersionIsReplacedKeepingEveryOtherMember)
{
    write(R"({"version": "1.0.0.9.3", "show_changelog": true, "note": "ñandú"})");
    EXPECT_TRUE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4"));
    VersionFileManager::save_translations_version(data(), false, data(), "1.0.0.9.4");
    EXPECT_EQ(read(), Json::parse(R"({"version": "1.0.0.9.4", "show_changelog": true, "note": "ñandú",
                                      "translations_version": "1.0.0.9.4"})"));
    // The letters are stored as plain UTF-8, unlike the update payload, which escapes them.
    EXPECT_NE(merovan::test::read_file(path()).find("ñandú"), std::string::npos);
}

TEST_F(VersionFile, DamagedFilesAreRegeneratedAndRewritten)
{
    // One text does not parse at all, the other is valid JSON but not an object. Both count as no
    // version, and the save starts again from an empty object.
    for (const char* text : {"not json", "[1, 2]"}) {
        write(text);
        EXPECT_TRUE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4")) << text;
        VersionFileManager::save_translations_version(data(), false, data(), "1.0.0.9.4");
        EXPECT_EQ(read(), Json::parse(R"({"version": "1.0.0.9.4", "translations_version": "1.0.0.9.4"})"));
    }
    // The catalogue version decides over the installed one; without either the file means 1.0.0.0.
    write(R"({"version": "1.0.0.9.4", "translations_version": "1.0.0.9.3"})");
    // The installed version matches, but the catalogue is still at 1.0.0.9.3, so it has to be
    // rebuilt.
    EXPECT_TRUE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.9.4"));
    write(R"({"show_changelog": false})");
    EXPECT_FALSE(VersionFileManager::should_regenerate_translations(data(), false, "1.0.0.0"));
}

TEST_F(VersionFile, DevelopmentModeAlwaysRegeneratesAndMayKeepTheInstalledVersion)
{
    write(R"({"version": "1.0.0.9.4", "translations_version": "1.0.0.9.4"})");
    // Both versions match, so the development flag alone forces the rebuild.
    EXPECT_TRUE(VersionFileManager::should_regenerate_translations(data(), true, "1.0.0.9.4"));

    write(R"({"version": "0.9"})");
    const QString resources = QString::fromStdString((dir_ / "res").string());
    QDir().mkpath(resources);
    VersionFileManager::save_translations_version(data(), true, resources, "1.0.0.9.4");
    // The resources folder is empty at this point, and the save replaces 0.9 with the running
    // version.
    EXPECT_EQ(read()["version"], "1.0.0.9.4");

    write(R"({"version": "0.9"})");
    merovan::test::write_file((dir_ / "res" / "Merovan.exe").string(), "");
    QDir().mkpath(QString::fromStdString((dir_ / "cache").string()));
    merovan::test::write_file((dir_ / "cache" / "translations_version.txt").string(), "x");
    // With Merovan.exe among the resources and the text file in the cache, the save keeps 0.9,
    // records only the catalogue version and removes the text file.
    VersionFileManager::save_translations_version(data(), true, resources, "1.0.0.9.4");
    EXPECT_EQ(read(), Json::parse(R"({"version": "0.9", "translations_version": "1.0.0.9.4"})"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cache" / "translations_version.txt"));
}

TEST_F(VersionFile, LocalVersionFallsBackToTheRunningOne)
{
    EXPECT_EQ(VersionFileManager::get_local_version(data(), "1.0.0.9.4"), "1.0.0.9.4");
    write("{");
    EXPECT_EQ(VersionFileManager::get_local_version(data(), "1.0.0.9.4"), "1.0.0.9.4");
    write(R"({"version": "1.0.2"})");
    EXPECT_EQ(VersionFileManager::get_local_version(data(), "1.0.0.9.4"), "1.0.2");
}

// The result has two layers: the outer one tells failure from success, the inner one is empty when
// no changelog is due. Hence the single star for "is one pending" and the double star for the
// request itself.
TEST_F(VersionFile, AChangelogRequestIsAnsweredNotRaised)
{
    using Request = VersionFileManager::ChangelogRequest;
    // Nothing pending: no file, the flag off or not a boolean.
    ASSERT_TRUE(VersionFileManager::pending_changelog(data(), "1.2.0"));
    EXPECT_FALSE(*VersionFileManager::pending_changelog(data(), "1.2.0"));
    // The text "yes" is not the boolean true, so it counts as switched off and not as damage.
    for (const char* text : {R"({"show_changelog": false})", R"({"show_changelog": "yes"})"}) {
        write(text);
        auto pending = VersionFileManager::pending_changelog(data(), "1.2.0");
        ASSERT_TRUE(pending) << text;
        EXPECT_FALSE(*pending) << text;
    }

    // A damaged or unreadable version.json is a failure that names it, and stays as it was.
    struct Case {
        const char* text;
        const char* code;
        const char* message;
    };
    for (const Case& c : {Case{"{not json", "damaged", "version.json is not a JSON object"},
                          Case{"[1, 2]", "damaged", "version.json is not a JSON object"}}) {
        write(c.text);
        auto pending = VersionFileManager::pending_changelog(data(), "1.2.0");
        ASSERT_FALSE(pending) << c.text;
        EXPECT_EQ(pending.code(), c.code);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and lets details follow.
        EXPECT_EQ(pending.message().rfind(c.message, 0), 0u) << pending.message();
        EXPECT_EQ(merovan::test::read_file(path()), c.text);
    }
    std::filesystem::remove(path());
    // A folder under the file's name exists but cannot be read as a file. This works for every
    // user, whereas removed permissions would not stop root.
    std::filesystem::create_directory(path());
    auto folder = VersionFileManager::pending_changelog(data(), "1.2.0");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.code(), "unreadable");
    EXPECT_EQ(folder.message().rfind("cannot read version.json: ", 0), 0u) << folder.message();
    // The folder has to go before write() can put a plain file under this name again.
    std::filesystem::remove(path());

    // A changelog that cannot be read gives the installed release with no changes.
    write(R"({"show_changelog": true})");
    // The same trick makes the changelog unreadable. The request is still made, with the version
    // passed in, the type "minor" and an empty list.
    std::filesystem::create_directory(dir_ / "changelog.json");
    auto pending = VersionFileManager::pending_changelog(data(), "1.2.0");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(*pending);
    const Request& request = **pending;
    EXPECT_EQ(request.version, "1.2.0");
    EXPECT_EQ(request.release_type, "minor");
    EXPECT_EQ(request.change_list, Json::array());

    // Shown: the flag goes off; a folder that cannot be written is a failure.
    ASSERT_TRUE(VersionFileManager::mark_changelog_shown(data(), request.version_file));
    EXPECT_EQ(read(), Json::parse(R"({"show_changelog": false})"));
    // version.json is a plain file, so no folder can exist below it and the write has to fail.
    const QString under_a_file = QString::fromStdString((dir_ / "version.json" / "sub").string());
    const merovan::Status refused = VersionFileManager::mark_changelog_shown(under_a_file, request.version_file);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.code(), "unwritable");
    // The refused call must leave the real file as the successful one wrote it.
    EXPECT_EQ(read(), Json::parse(R"({"show_changelog": false})"));
}
