/*
 * Installs small hand-made archives through the installer and checks what is staged, shown,
 * started and recorded. A fixture supplies the folders of a pretended system and captures view
 * calls and process starts, so the swap script is written but not run. The path is the same
 * throughout: write the archive, run the hand-off, then look at the view's calls, the starts and
 * the folders. Success leaves a staging folder, a waiting record and a script; failure must leave
 * the cache empty and the old program in place. A development run instead writes its record
 * directly.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>

#include "installation_fixture.h"
#include "installer.h"
#include "release_recorder.h"

using nlohmann::ordered_json;
using updater::Installer;
using updater::Os;
using updater::UpdatePayloadValidationError;
using updater::test::InstallationFixture;
using updater::test::read_file;
using updater::test::tree;
using updater::test::write_zip;
using updater::test::ZipMember;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// One plain string and one object, since a change log may hold both. The inner braces become an
// object because each element is a pair that begins with a string.
const ordered_json CHANGES = ordered_json::array({"Importación más rápida", {{"description", "d"}, {"index", 1}}});

void install(InstallationFixture& f, const std::string& type = "minor", const std::string& updater_version = "1.0.1")
{
    // The version is fixed at 1.0.1 and the assets mode at "patch", so tests vary only the release
    // type and the updater version.
    f.installer().execute_universal_handoff(f.archive(), "1.0.1", CHANGES, type, "patch", updater_version);
}

}  // namespace

TEST(Installation, MinorReleaseStagesTheExecutableAtTheTopAndItsAssets)
{
    InstallationFixture f(Os::Windows);
    // Three rules in one archive: the program is found in a subfolder and whatever its letter
    // case, a backslash counts as a folder separator, and a file that is neither program nor asset
    // is left out.
    write_zip(f.archive(), {ZipMember::folder("dist/"), ZipMember::file("dist/MEROVAN.EXE", "new program"),
                            ZipMember::file("_internal/assets/logo.png", "logo"),
                            ZipMember::file("assets\\help.html", "help"), ZipMember::file("dist/readme.txt", "no")});
    install(f);
    // The program gets its proper name at the top although it was packed as "dist/MEROVAN.EXE",
    // while assets keep their folders.
    EXPECT_EQ(tree(f.paths.staging_dir()),
              (Strings{"Merovan.exe", "_internal/", "_internal/assets/", "_internal/assets/logo.png", "assets/",
                       "assets/help.html"}));
    EXPECT_EQ(read_file(f.paths.staging_dir() / "Merovan.exe"), "new program");
    EXPECT_EQ(f.view.calls(), (Strings{"hand-off: " + f.view.t("done").toStdString(), "destroyed"}));
    // The script is started by the command interpreter, detached, without a console.
    ASSERT_EQ(f.starts.size(), 1u);
    EXPECT_EQ(f.starts[0].program, "cmd.exe");
    EXPECT_EQ(f.starts[0].arguments, (QStringList{"/c", QString::fromStdString(f.paths.swap_script().string())}));
    EXPECT_EQ(f.starts[0].windows_flags, 0x08000200u);
    EXPECT_TRUE(fs::exists(f.paths.swap_script()));
    // The program folder is untouched until the script runs; the record waits for it too.
    EXPECT_EQ(read_file(f.paths.APPLICATION_PATH / "Merovan.exe"), "old program");
    EXPECT_FALSE(fs::exists(f.paths.VERSION_FILE));
    EXPECT_EQ(ordered_json::parse(read_file(f.paths.record_dir() / "version.json")),
              (ordered_json{{"version", "1.0.1"}, {"show_changelog", true}, {"release_type", "minor"}}));
}

TEST(Installation, AMinorReleaseWithoutTheExecutableIsIncomplete)
{
    InstallationFixture f;
    // Nine files and one folder, deliberately out of order. The message lists the first eight
    // files sorted by path, so "a/c.txt" comes before "b.txt", "e7" drops off the end, and the
    // folder "d/" is not named.
    write_zip(f.archive(), {ZipMember::file("b.txt", "1"), ZipMember::file("a/c.txt", "2"), ZipMember::folder("d/"),
                            ZipMember::file("e1", ""), ZipMember::file("e2", ""), ZipMember::file("e3", ""),
                            ZipMember::file("e4", ""), ZipMember::file("e5", ""), ZipMember::file("e6", ""),
                            ZipMember::file("e7", "")});
    {
        // The inner block ends the use of the archive and the staging folder before the full
        // installation below works on the same paths.
        const updater::ZipArchive archive(f.archive());
        updater::SafeExtractor staging(f.paths.staging_dir(), Os::Linux);
        try {
            f.installer()._extract_minor_release_payload(archive, staging, "patch");
            FAIL() << "staged";
        } catch (const UpdatePayloadValidationError& e) {
            EXPECT_STREQ(e.what(),
                         "No executable 'Merovan' found in minor payload. Sample files: a/c.txt, b.txt, e1, e2, e3, "
                         "e4, e5, e6");
        }
    }
    // The same archive through the whole hand-off: the exception must turn into the payload
    // message, with nothing started and no working file kept.
    install(f);
    EXPECT_EQ(f.view.last(), "error: " + f.view.t("error_payload").toStdString());
    EXPECT_TRUE(f.starts.empty());
    EXPECT_TRUE(f.cache().empty());

    // An archive that holds only a folder has no files to name, so the message shows a marker in
    // their place.
    write_zip(f.archive(), {ZipMember::folder("only/")});
    const updater::ZipArchive empty(f.archive());
    updater::SafeExtractor staging(f.paths.staging_dir(), Os::Linux);
    EXPECT_THROW(
        {
            try {
                f.installer()._extract_minor_release_payload(empty, staging, "patch");
            } catch (const UpdatePayloadValidationError& e) {
                EXPECT_STREQ(e.what(),
                             "No executable 'Merovan' found in minor payload. Sample files: <empty-archive>");
                // Thrown again so that EXPECT_THROW can check the type after the text has been
                // checked here.
                throw;
            }
        },
        UpdatePayloadValidationError);
}

TEST(Installation, AMajorReleaseReplacesTheUpdaterOnlyWhenItsUpdaterIsNewer)
{
    // Staging at 1.0.2 but not at 1.0.1 shows that the updater's own version is at least 1.0.1 and
    // below 1.0.2. A change to that version can require new rows here.
    for (const auto& [updater_version, staged] :
         std::vector<std::pair<std::string, bool>>{{"1.0.1", false}, {"0.9", false}, {"1.0.2", true}}) {
        SCOPED_TRACE(updater_version);
        InstallationFixture f;
        write_zip(f.archive(), {ZipMember::file("Merovan", "new", 0100755), ZipMember::file("updater", "upd", 0100755),
                                ZipMember::file("lib/libtessarin.so", "lib")});
        // The type is passed in capitals and must be recorded in small letters, as the last check
        // of the loop shows.
        install(f, "MAJOR", updater_version);
        EXPECT_EQ(fs::exists(f.paths.staging_dir() / "updater"), staged);
        // Other files of a major release are staged whether or not the updater is.
        EXPECT_TRUE(fs::exists(f.paths.staging_dir() / "lib" / "libtessarin.so"));
        EXPECT_EQ(ordered_json::parse(read_file(f.paths.record_dir() / "version.json"))["release_type"], "major");
    }
}

TEST(Installation, OnMacOSTheWholeBundleIsRequired)
{
    InstallationFixture f(Os::MacOS);
    // On Linux a bare "Merovan" file is enough for a minor release. Here it must be refused as an
    // incomplete payload.
    write_zip(f.archive(), {ZipMember::file("Merovan", "not a bundle")});
    install(f, "minor");
    EXPECT_EQ(f.view.last(), "error: " + f.view.t("error_payload").toStdString());
    EXPECT_TRUE(f.cache().empty());

    InstallationFixture bundle(Os::MacOS);
    // The default updater version 1.0.1 would leave a separate updater out, as the test above
    // shows, but this one is part of the bundle.
    write_zip(bundle.archive(), {ZipMember::file("Merovan.app/Contents/MacOS/Merovan", "new", 0100755),
                                 ZipMember::file("Merovan.app/Contents/MacOS/updater.app/Contents/MacOS/updater",
                                                 "upd", 0100755)});
    install(bundle, "minor");
    // The updater inside the bundle is always replaced with it.
    EXPECT_TRUE(fs::exists(bundle.paths.staging_dir() / "Merovan.app/Contents/MacOS/updater.app/Contents/MacOS/updater"));
    EXPECT_NE(read_file(bundle.paths.swap_script()).find("STAGED_APP="), std::string::npos);
    ASSERT_EQ(bundle.starts.size(), 1u);
    // The script is started directly here, not through a command interpreter as on Windows.
    EXPECT_EQ(bundle.starts[0].program.toStdString(), bundle.paths.swap_script().string());
}

TEST(Installation, ARefusedOrUnreadableArchiveInstallsNothingAndLeavesNoWorkingFiles)
{
    // The first archive climbs three folders from a place two deep, which ends one above the
    // staging folder. In the second, "assets/a" links to its own folder, so "assets/a/up" really
    // lies in "assets". Its target "../../x" looks inside when read as text but points outside
    // once the first link is followed.
    const std::vector<std::vector<ZipMember>> refused = {
        {ZipMember::file("Merovan", "new"), ZipMember::file("_internal/assets/../../../evil", "x")},
        {ZipMember::file("Merovan", "new"), ZipMember::link("assets/a", "."), ZipMember::link("assets/a/up", "../../x")},
    };
    for (const auto& members : refused) {
        InstallationFixture f;
        write_zip(f.archive(), members);
        install(f);
        // Both archives do contain the program, so the refusal shows the general installation
        // message and not the one for an incomplete payload.
        EXPECT_EQ(f.view.last(), "error: " + f.view.t("error_inst").toStdString());
        EXPECT_TRUE(f.starts.empty());
        // The first leftover is named only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(f.cache().empty()) << f.cache().front();
        EXPECT_EQ(read_file(f.paths.APPLICATION_PATH / "Merovan"), "old program");
        EXPECT_FALSE(fs::exists(f.paths.VERSION_FILE));
    }
    InstallationFixture broken;
    updater::test::write_file(broken.archive(), "not a zip at all");
    install(broken);
    EXPECT_EQ(broken.view.last(), "error: " + broken.view.t("error_inst").toStdString());
    EXPECT_TRUE(broken.cache().empty());
}

TEST(Installation, AnArchiveThatUnpacksFarBeyondItsOwnSizeIsAnIntegrityError)
{
    InstallationFixture f;
    // A few kilobytes that unpack to four megabytes.
    write_zip(f.archive(), {ZipMember::file("Merovan", "new", 0100755), ZipMember::file("assets/zeros", std::string(4 << 20, '\0'))});
    // Guards the premise of the test: 4,194,304 / 32 is 131,072, so the archive must be smaller
    // than that for its contents to be over 32 times its size.
    ASSERT_LT(fs::file_size(f.archive()) * 32, 4u << 20);
    install(f);
    // Growth of this kind has its own message, apart from those for an incomplete payload and for
    // a failed installation.
    EXPECT_EQ(f.view.last(), "error: " + f.view.t("error_integrity").toStdString());
    EXPECT_TRUE(f.starts.empty());
    EXPECT_TRUE(f.cache().empty());
    EXPECT_EQ(read_file(f.paths.APPLICATION_PATH / "Merovan"), "old program");
    // The refusal must also leave no release record waiting for a later swap.
    EXPECT_FALSE(fs::exists(f.paths.record_dir()));
}

TEST(Installation, OnMacOSTheBundlesLinksMustStayInsideTheBundle)
{
    InstallationFixture f(Os::MacOS);
    // From "Merovan.app/Contents" the link goes up two folders to the top of the staging folder
    // and then to "shared/lib". That is still inside staging but outside the bundle, so the bundle
    // is the limit that counts.
    write_zip(f.archive(), {ZipMember::file("Merovan.app/Contents/MacOS/Merovan", "new", 0100755),
                            ZipMember::file("shared/lib", "beside the bundle"),
                            ZipMember::link("Merovan.app/Contents/lib", "../../shared/lib")});
    install(f);
    EXPECT_EQ(f.view.last(), "error: " + f.view.t("error_inst").toStdString());
    EXPECT_TRUE(f.starts.empty());
    EXPECT_TRUE(f.cache().empty());
}

TEST(Installation, WhileTheSwapScriptRunsNoOtherCopyMayTouchTheWorkingFiles)
{
    InstallationFixture f;
    EXPECT_FALSE(Installer::swap_in_progress(f.paths));
    QProcess script;  // stands in for the swap script, still sleeping
    script.start("sleep", {"30"});
    ASSERT_TRUE(script.waitForStarted(10000));
    // Set before the installation, so the fixture reports this living process as the started
    // script.
    f.started_pid = script.processId();
    write_zip(f.archive(), {ZipMember::file("Merovan", "new", 0100755)});
    install(f);
    ASSERT_EQ(f.view.last(), "destroyed");
    // The record holds the process number and a line break, which is how another copy can find out
    // whether the script still runs.
    EXPECT_EQ(read_file(f.paths.swap_record()), std::to_string(script.processId()) + "\n");
    EXPECT_TRUE(Installer::swap_in_progress(f.paths));

    // A record older than any swap takes belongs to one that never finished.
    fs::last_write_time(f.paths.swap_record(), fs::file_time_type::clock::now() - std::chrono::minutes(11));
    EXPECT_FALSE(Installer::swap_in_progress(f.paths));
    // Making the record fresh again leaves the ended process as the only reason for the next
    // answer.
    fs::last_write_time(f.paths.swap_record(), fs::file_time_type::clock::now());
    script.kill();
    // Waiting collects the killed child. Until then its number would still exist in the process
    // table and could look alive.
    script.waitForFinished(5000);
    EXPECT_FALSE(Installer::swap_in_progress(f.paths));
}

TEST(Installation, AScriptThatCannotStartTurnsTheHandOffIntoAnError)
{
    InstallationFixture f;
    f.start_error = QStringLiteral("noexec");
    write_zip(f.archive(), {ZipMember::file("Merovan", "new", 0100755)});
    install(f);
    // The hand-off message is already on screen when the start fails, so the error replaces it.
    // There is no "destroyed" entry, so the view stays to show the error.
    EXPECT_EQ(f.view.calls(), (Strings{"hand-off: " + f.view.t("done").toStdString(),
                                       "error over hand-off: " + f.view.t("error_inst").toStdString()}));
    EXPECT_TRUE(f.cache().empty());
    // The version must not be recorded, since the old program is still the installed one.
    EXPECT_FALSE(fs::exists(f.paths.VERSION_FILE));
}

TEST(Installation, ADevelopmentRunRecordsTheReleaseButSwapsNothing)
{
    // The second argument makes this a development run.
    InstallationFixture f(Os::Linux, true);
    updater::test::write_file(f.paths.CHANGELOG_FILE,
                              R"({"1.0.0": {"date": "2025-12-01", "release_type": "minor", "change_log": []}})");
    updater::test::write_file(f.paths.VERSION_FILE, R"({"version": "1.0.0", "translations_version": "1.0.0"})");
    write_zip(f.archive(), {ZipMember::file("Merovan", "new", 0100755)});
    install(f);
    // The view reports plain completion instead of a hand-off and is not destroyed, as no script
    // takes over.
    EXPECT_EQ(f.view.calls(), (Strings{"done: " + f.view.t("done").toStdString()}));
    EXPECT_TRUE(f.starts.empty());
    EXPECT_EQ(read_file(f.paths.target_folder() / "Merovan"), "old program");
    // The exact text is checked: four spaces of indent and no line break at the end. The old
    // "translations_version" is gone, so the file is written anew and not merged.
    EXPECT_EQ(read_file(f.paths.VERSION_FILE),
              "{\n    \"version\": \"1.0.1\",\n    \"show_changelog\": true,\n    \"release_type\": \"minor\"\n}");
    const ordered_json changelog = ordered_json::parse(read_file(f.paths.CHANGELOG_FILE));
    ASSERT_EQ(changelog.size(), 2u);
    // The ordered JSON type keeps the order of the file, so the older release stays first and the
    // new one is added after it.
    EXPECT_EQ(changelog.begin().key(), "1.0.0");
    EXPECT_EQ(changelog["1.0.1"]["change_log"], CHANGES);
    EXPECT_EQ(changelog["1.0.1"]["release_type"], "minor");
    // The date comes from the day of the run, so only its length is checked, ten characters as in
    // "2026-03-02".
    EXPECT_EQ(changelog["1.0.1"]["date"].get<std::string>().size(), 10u);
    // Text outside ASCII is written as it is.
    EXPECT_NE(read_file(f.paths.CHANGELOG_FILE).find("Importación"), std::string::npos);
}

TEST(Installation, ReleaseRecordKeepsItsPlaceAndReadsBrokenFilesAsEmpty)
{
    updater::test::TempFolder folder;
    const fs::path file = folder / "changelog.json";
    updater::test::write_file(file, R"({"1.0.1": {"date": "x"}, "1.0.2": {"date": "y"}})");
    // Recording 1.0.1 again must update its entry where it stands, ahead of 1.0.2, and not move it
    // to the end. The unknown type "weird" is recorded as "minor".
    const ordered_json again = ordered_json::parse(
        updater::ReleaseRecorder::changelog_text(file, "1.0.1", "weird", ordered_json::array(), "2026-03-02"));
    EXPECT_EQ(again.begin().key(), "1.0.1");
    EXPECT_EQ(again["1.0.1"]["release_type"], "minor");
    // Valid JSON that is not an object, broken JSON and an empty file must all count as no
    // history, so the result holds just the new entry.
    for (const char* broken : {"[1, 2]", "{not json", ""}) {
        updater::test::write_file(file, broken);
        EXPECT_EQ(ordered_json::parse(updater::ReleaseRecorder::changelog_text(file, "1.0.1", "major",
                                                                               ordered_json::array(), "2026-03-02"))
                      .size(),
                  1u);
    }
}
