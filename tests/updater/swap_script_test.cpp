/*
 * Checks the script that swaps an installed release for a staged one. The Windows and macOS forms
 * are compared as text with stored golden files, while the Linux form is run against a small
 * installation in a temporary folder. There the fixture lays out old and staged files, swap()
 * classifies them, writes the script and runs it, and the test then inspects the disk. Stub
 * programs write a word to a marker file, which tells whether the old or the new one was started
 * afterwards.
 */
#include <gtest/gtest.h>

#include "swap_script.h"
#include "updater_fixtures.h"

using updater::Os;
using updater::SwapScript;
using updater::test::read_file;
using updater::test::TempFolder;
using updater::test::write_file;
namespace fs = std::filesystem;

namespace {

std::string golden(const std::string& name)
{
    // A missing golden file reads as "" and so fails the comparison instead of passing unnoticed.
    // UPDATER_TEST_DIR has to come from the build as a string.
    return read_file(fs::path(UPDATER_TEST_DIR) / "golden" / name);
}

// Filled by hand, file lists included, since these Windows paths need not exist for the text to be
// built. The space, the percent sign and the ñ put the quoting to work inside a whole script.
SwapScript::Plan windows_plan()
{
    SwapScript::Plan p;
    p.os = Os::Windows;
    const std::string app = "C:\\Program Files\\Merovan 100%";
    const std::string cache = app + "\\DATA\\cache";
    p.staging = cache + "\\staged_update";
    p.archive = cache + "\\update_temp_1.0.1.zip";
    p.target = app;
    p.executable_name = "Merovan.exe";
    p.script = cache + "\\update_swap.bat";
    p.swap_record = cache + "\\update_swap.pid";
    p.backup = cache + "\\update_backup";
    p.record = cache + "\\update_record";
    p.data = app + "\\DATA";
    p.overwritten = {"Merovan.exe", "_internal/assets/año.png"};
    p.added_files = {"_internal/assets/new.png"};
    p.added_folders = {"_internal/assets/fonts"};
    return p;
}

// A bundle is replaced as a whole, so this plan names the staged and the installed bundle and
// leaves the target, backup and file lists unset. The apostrophe in the folder name needs escaping
// in sh.
SwapScript::Plan macos_plan()
{
    SwapScript::Plan p;
    p.os = Os::MacOS;
    const std::string cache = "/Users/ana/Library/Application Support/Merovan/DATA/cache";
    p.staging = cache + "/staged_update";
    p.archive = cache + "/update_temp_1.0.1.zip";
    p.script = cache + "/update_swap.sh";
    p.swap_record = cache + "/update_swap.pid";
    p.record = cache + "/update_record";
    p.data = "/Users/ana/Library/Application Support/Merovan/DATA";
    p.app_bundle = "/Applications/Ana's Apps/Merovan.app";
    p.staged_bundle = cache + "/staged_update/Merovan.app";
    return p;
}

}  // namespace

TEST(SwapScript, QuotesPathsForEachShell)
{
    // Inside single quotes sh leaves $ and backticks alone, but a single quote cannot appear
    // there. Each one closes the string, adds \' and opens it again, so it's becomes 'it'\''s'.
    EXPECT_EQ(SwapScript::sh_quote("/home/ana/it's $HOME `x` \"y\""), "'/home/ana/it'\\''s $HOME `x` \"y\"'");
    // A batch file expands percent signs even inside double quotes, so each is doubled; & and ^
    // are literal there and stay as they are.
    EXPECT_EQ(SwapScript::bat_quote("C:\\100% & ^ año"), "\"C:\\100%% & ^ año\"");
    // A double quote would end the quoted string and a line break would end the command. Neither
    // can be escaped in this form, so quoting must throw.
    EXPECT_THROW(SwapScript::bat_quote("C:\\a\"b"), SwapScript::Unquotable);
    EXPECT_THROW(SwapScript::bat_quote("C:\\a\r\nb"), SwapScript::Unquotable);
}

TEST(SwapScript, WindowsAndMacFormsAreTheReviewedTexts)
{
    EXPECT_EQ(SwapScript::text(windows_plan()), golden("update_swap.bat"));
    EXPECT_EQ(SwapScript::text(macos_plan()), golden("update_swap_macos.sh"));
    // The refusal has to come out of text() as well, so that no script is produced with such a
    // path in it.
    SwapScript::Plan quoted = windows_plan();
    quoted.target = "C:\\Apps\\\"Merovan\"";
    EXPECT_THROW(SwapScript::text(quoted), SwapScript::Unquotable);
}

namespace {

// A Linux installation in a folder whose name needs quoting, with a staged
// release beside it, as the installation leaves them for the script.
class LinuxSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The apostrophe would end a single-quoted string, the space would split an argument and
        // $place would expand to nothing, so a path left unquoted in the script makes these tests
        // fail.
        const fs::path root = folder_ / "it's a $place";
        plan_.os = Os::Linux;
        plan_.target = root / "bin";
        plan_.data = root / "DATA";
        const fs::path cache = plan_.data / "cache";
        plan_.staging = cache / "staged_update";
        plan_.archive = cache / "update_temp_1.0.1.zip";
        plan_.script = cache / "update_swap.sh";
        plan_.swap_record = cache / "update_swap.pid";
        plan_.backup = cache / "update_backup";
        plan_.record = cache / "update_record";
        plan_.executable_name = "Merovan";

        // Both programs are shell stubs. Their variables expand when they run, so with the
        // environment set by swap() the marker reads "old 1" or "new 1".
        write_file(plan_.target / "Merovan", "#!/bin/sh\necho old $MEROVAN_RESUME_AFTER_UPDATE > \"$MARKER\"\n");
        fs::permissions(plan_.target / "Merovan", fs::perms(0755));
        write_file(plan_.target / "assets" / "x.png", "old picture");
        // Not part of the staged release, so the swap has to leave it alone.
        write_file(plan_.target / "other-program", "not ours");
        write_file(plan_.data / "version.json", "{\"version\": \"1.0.0\"}");

        // Written without an execute bit, unlike the installed one, so starting the new program
        // cannot rest on the staged file's own mode.
        write_file(plan_.staging / "Merovan", "#!/bin/sh\necho new $MEROVAN_RESUME_AFTER_UPDATE > \"$MARKER\"\n");
        write_file(plan_.staging / "assets" / "x.png", "new picture");
        write_file(plan_.staging / "assets" / "new.png", "added");
        write_file(plan_.staging / "assets" / "fonts" / "a.ttf", "font");
        write_file(plan_.record / "version.json", "{\"version\": \"1.0.1\"}");
        write_file(plan_.record / "changelog.json", "{\"1.0.1\": {}}");
        // Not a real zip: these tests look at whether the archive is kept or removed, not at what
        // it holds.
        write_file(plan_.archive, "PK");
        write_file(plan_.swap_record, "4242\n");
    }

    // Writes the script and runs it; its exit status.
    int swap(const std::function<void()>& before_run = {})
    {
        // Sorts the staged files into overwritten and added by looking at the target, so it has to
        // run before text(), which writes those lists into the script.
        SwapScript::classify(plan_);
        write_file(plan_.script, SwapScript::text(plan_));
        fs::permissions(plan_.script, fs::perms(0755));
        // Runs after the lists are fixed in the script, so a change made here is one the script
        // does not expect.
        if (before_run)
            before_run();
        // The script is executed directly, hence the 0755 above. The started program inherits the
        // two variables through it.
        return updater::test::run({plan_.script.string()}, nullptr,
                                  {{"MARKER", marker_.string()}, {"MEROVAN_RESUME_AFTER_UPDATE", "1"}});
    }

    std::string started() const
    {
        std::string text;
        // The program may still be running when the script has ended. The shell creates the marker
        // empty before echo writes to it, so an empty file means "not yet". After 60 seconds
        // without content the result is "".
        updater::test::eventually(
            [&] {
                text = read_file(marker_);
                return !text.empty();
            },
            std::chrono::seconds(60));
        return text;
    }

    TempFolder folder_;
    SwapScript::Plan plan_;
    // Declared after folder_, because members are initialized in declaration order and this path
    // is built from it.
    fs::path marker_ = folder_ / "started";
};

}  // namespace

TEST_F(LinuxSwap, InstallsRecordsCleansUpAndStartsTheNewProgram)
{
    ASSERT_EQ(swap(), 0);
    // Filled by classify() inside swap(). The files that exist only in the staged release, new.png
    // and a.ttf, must not appear here.
    EXPECT_EQ(plan_.overwritten, (std::vector<std::string>{"Merovan", "assets/x.png"}));
    EXPECT_EQ(started(), "new 1\n");
    EXPECT_EQ(read_file(plan_.target / "assets" / "x.png"), "new picture");
    EXPECT_EQ(read_file(plan_.target / "assets" / "new.png"), "added");
    EXPECT_EQ(read_file(plan_.target / "assets" / "fonts" / "a.ttf"), "font");
    EXPECT_EQ(read_file(plan_.target / "other-program"), "not ours");
    EXPECT_EQ(read_file(plan_.data / "version.json"), "{\"version\": \"1.0.1\"}");
    EXPECT_EQ(read_file(plan_.data / "changelog.json"), "{\"1.0.1\": {}}");
    // The list includes the script itself and the process record, so a finished swap leaves
    // nothing for a later run to find.
    for (const fs::path& gone :
         {plan_.staging, plan_.record, plan_.backup, plan_.archive, plan_.script, plan_.swap_record})
        EXPECT_FALSE(fs::exists(gone)) << gone;
}

TEST_F(LinuxSwap, AFailedCopyPutsTheOldFilesBackAndRecordsNothing)
{
    // Something took the place of a file the release replaces, after the check.
    const int status = swap([&] {
        // x.png was classified as a file to overwrite. write_file creates parent folders, so x.png
        // is now a folder and the copy over it fails partway through the swap.
        fs::remove(plan_.target / "assets" / "x.png");
        write_file(plan_.target / "assets" / "x.png" / "inside", "a folder now");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(started(), "old 1\n");
    // The line "#!/bin/sh" and its line break take 10 characters, so the command starts at
    // position 10.
    EXPECT_EQ(read_file(plan_.target / "Merovan").find("echo old"), 10u);
    EXPECT_EQ(read_file(plan_.target / "assets" / "x.png" / "inside"), "a folder now");
    // Putting back the old files is not enough: files and folders the release added have to go
    // too.
    EXPECT_FALSE(fs::exists(plan_.target / "assets" / "new.png"));
    EXPECT_FALSE(fs::exists(plan_.target / "assets" / "fonts"));
    EXPECT_EQ(read_file(plan_.data / "version.json"), "{\"version\": \"1.0.0\"}");
    EXPECT_FALSE(fs::exists(plan_.data / "changelog.json"));
    // The staged release and its archive stay for the next attempt.
    EXPECT_TRUE(fs::exists(plan_.staging / "Merovan"));
    EXPECT_TRUE(fs::exists(plan_.archive));
    // The backup has served its purpose once the old files are back, so it goes even though the
    // swap failed.
    EXPECT_FALSE(fs::exists(plan_.backup));
    EXPECT_FALSE(fs::exists(plan_.script));
    EXPECT_FALSE(fs::exists(plan_.swap_record));
}

TEST_F(LinuxSwap, AFolderWhereTheReleaseHasAFileIsRefusedBeforeAnythingRuns)
{
    // The conflict is already there when the files are classified, so the failure comes as an
    // exception and no script is written.
    fs::remove(plan_.target / "assets" / "x.png");
    fs::create_directories(plan_.target / "assets" / "x.png");
    EXPECT_THROW(SwapScript::classify(plan_), std::runtime_error);
}

// Links an earlier updater let into the installation: the swap replaces
// each link itself and never writes through it, and puts it back when the
// copy fails.
TEST_F(LinuxSwap, InstalledLinksAreReplacedNeverWrittenThrough)
{
    write_file(folder_ / "victim", "keep");
    fs::create_directories(folder_ / "victim_folder");
    // A relative link is resolved from the folder that holds it: from bin, ".." is the
    // installation's root and "../.." is folder_, where the victim lies.
    fs::create_symlink("../../victim", plan_.target / "c");
    fs::create_symlink("../../victim_folder", plan_.target / "docs");
    // Two cases: c is a link where the release has a file, and docs is a link where the release
    // has a folder. Copying through docs would put manual.html into victim_folder.
    write_file(plan_.staging / "c", "release file");
    write_file(plan_.staging / "docs" / "manual.html", "release manual");

    ASSERT_EQ(swap(), 0);
    EXPECT_EQ(started(), "new 1\n");
    EXPECT_EQ(read_file(folder_ / "victim"), "keep");
    EXPECT_TRUE(fs::is_empty(folder_ / "victim_folder"));
    // Checked apart from the content, because reading follows links and would find the release
    // text even if it had been written through.
    EXPECT_FALSE(fs::is_symlink(plan_.target / "c"));
    EXPECT_EQ(read_file(plan_.target / "c"), "release file");
    EXPECT_FALSE(fs::is_symlink(plan_.target / "docs"));
    EXPECT_EQ(read_file(plan_.target / "docs" / "manual.html"), "release manual");
}

TEST_F(LinuxSwap, AFailedCopyPutsReplacedLinksBack)
{
    write_file(folder_ / "victim", "keep");
    fs::create_symlink("../../victim", plan_.target / "c");
    write_file(plan_.staging / "c", "release file");
    const int status = swap([&] {
        fs::remove(plan_.target / "assets" / "x.png");
        write_file(plan_.target / "assets" / "x.png" / "inside", "a folder now");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(started(), "old 1\n");
    // Stops the test if the link is gone, since read_symlink throws on a plain file.
    ASSERT_TRUE(fs::is_symlink(plan_.target / "c"));
    // The link must come back with its relative target as it was, not resolved to a full path.
    EXPECT_EQ(fs::read_symlink(plan_.target / "c"), "../../victim");
    EXPECT_EQ(read_file(folder_ / "victim"), "keep");
}
