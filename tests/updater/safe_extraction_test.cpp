#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "safe_extractor.h"
#include "updater_fixtures.h"

using updater::Os;
using updater::SafeExtractor;
using updater::ZipArchive;
using updater::test::TempFolder;
using updater::test::ZipMember;
namespace fs = std::filesystem;

namespace {

using Members = std::vector<ZipMember>;

// Unpacks every entry in order as the installation does, then checks the
// links; the refusal's text, or "" when all went in.
std::string extract_all(const fs::path& zip, const fs::path& stage, Os os = Os::Linux, const fs::path& installed = {},
                        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
{
    try {
        const ZipArchive archive(zip);
        SafeExtractor extractor(stage, os, installed, limit);
        for (const ZipArchive::Entry& entry : archive.entries())
            extractor.extract(archive, entry);
        extractor.verify_links();
        return "";
    } catch (const SafeExtractor::Refused& e) {
        return e.what();
    } catch (const SafeExtractor::TooLarge& e) {
        return std::string("too large: ") + e.what();
    }
}

class SafeExtraction : public ::testing::Test {
protected:
    // root/stage receives the archive; root/outside must never change.
    std::string unpack(const Members& members, Os os = Os::Linux)
    {
        updater::test::write_zip(zip_, members);
        return extract_all(zip_, stage_, os);
    }
    // As staged for the installed folder root/bin, which it will be put over.
    std::string unpack_over_installation(const Members& members)
    {
        fs::remove_all(stage_);
        updater::test::write_zip(zip_, members);
        return extract_all(zip_, stage_, Os::Linux, installed_);
    }
    void install_link(const std::string& name, const std::string& target)
    {
        fs::create_directories((installed_ / name).parent_path());
        fs::create_symlink(target, installed_ / name);
    }
    std::vector<std::string> outside() const { return updater::test::tree(root_.path()); }
    std::vector<std::string> staged() const { return updater::test::tree(stage_); }

    TempFolder root_;
    TempFolder other_;
    fs::path zip_ = other_ / "release.zip";
    fs::path stage_ = root_ / "stage";
    fs::path installed_ = root_ / "bin";
};

}  // namespace

TEST_F(SafeExtraction, NamesThatClimbOutOrStartAtTheRootAreRefused)
{
    const struct {
        const char* name;
        const char* refusal;
    } cases[] = {
        {"../evil", "Unsafe archive member path: ../evil"},
        {"a/../../evil", "Unsafe archive member path: a/../../evil"},
        {"..\\evil", "Unsafe archive member path: ..\\evil"},
        {"/tmp/evil", "Unsafe archive member path: /tmp/evil"},
        {"\\tmp\\evil", "Unsafe archive member path: \\tmp\\evil"},
        {"a/..", "Unsafe archive member path: a/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stage_);
        EXPECT_EQ(unpack({ZipMember::file(c.name, "x")}), c.refusal);
        EXPECT_EQ(outside(), std::vector<std::string>{"stage/"});
    }
    // A Windows drive name is absolute there.
    EXPECT_EQ(unpack({ZipMember::file("C:/evil", "x")}, Os::Windows), "Unsafe archive member path: C:/evil");
}

TEST_F(SafeExtraction, ParentStepsThatStayInsideAndOrdinaryTreesUnpack)
{
    EXPECT_EQ(unpack({ZipMember::folder("bin/"), ZipMember::file("bin/Merovan", "elf", 0100755),
                      ZipMember::file("a/./b//../f", "top"), ZipMember::file("docs\\read me.txt", "hola")}),
              "");
    EXPECT_EQ(staged(), (std::vector<std::string>{"a/", "a/f", "bin/", "bin/Merovan", "docs/", "docs/read me.txt"}));
    EXPECT_EQ(updater::test::read_file(stage_ / "a" / "f"), "top");
    struct stat st {};
    ASSERT_EQ(::stat((stage_ / "bin" / "Merovan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(SafeExtraction, LinksInsideAreMadeAndLinksOutsideRefused)
{
    EXPECT_EQ(unpack({ZipMember::folder("lib/real/"), ZipMember::link("lib/current", "real"),
                      ZipMember::link("here", "."), ZipMember::file("lib/current/f", "via link")}),
              "");
    EXPECT_EQ(fs::read_symlink(stage_ / "lib" / "current"), "real");
    EXPECT_EQ(updater::test::read_file(stage_ / "lib" / "real" / "f"), "via link");

    const struct {
        const char* target;
        const char* refusal;
    } cases[] = {
        {"../x", "Archive member escapes destination: out -> ../x"},
        {"sub/../../x", "Archive member escapes destination: out -> sub/../../x"},
        {"/etc", "Unsafe archive member path: out -> /etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        fs::remove_all(stage_);
        EXPECT_EQ(unpack({ZipMember::link("out", c.target)}), c.refusal);
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage_ / "out")));
        EXPECT_EQ(outside(), std::vector<std::string>{"stage/"});
    }
}

// Names alone look harmless here; only the links already on disk show where
// the entries would really go.
TEST_F(SafeExtraction, EntriesAreCheckedWhereTheLinksAlreadyMadeLeadThem)
{
    // "a" is the top itself, so "a/l" -> "../x" leaves it.
    EXPECT_EQ(unpack({ZipMember::link("a", "."), ZipMember::link("a/l", "../x"), ZipMember::file("a/l/f", "evil")}),
              "Archive member escapes destination: a/l -> ../x");
    EXPECT_EQ(outside(), (std::vector<std::string>{"stage/", "stage/a -> ."}));

    // "p" looked inside when made, until "q" became the top.
    fs::remove_all(stage_);
    EXPECT_EQ(unpack({ZipMember::link("p", "q/../x"), ZipMember::link("q", "."), ZipMember::file("p/f", "evil")}),
              "Archive member escapes destination: p/f");
    fs::remove_all(stage_);
    EXPECT_EQ(unpack({ZipMember::link("p", "q/../x"), ZipMember::link("q", ".")}),
              "Archive member escapes destination: p");
    EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(SafeExtraction, AFileReplacesALinkInsteadOfWritingThroughIt)
{
    EXPECT_EQ(unpack({ZipMember::file("keep", "original"), ZipMember::link("a", "keep"), ZipMember::file("./a", "new")}),
              "");
    EXPECT_EQ(updater::test::read_file(stage_ / "keep"), "original");
    EXPECT_FALSE(fs::is_symlink(stage_ / "a"));
    EXPECT_EQ(updater::test::read_file(stage_ / "a"), "new");
}

TEST_F(SafeExtraction, OnWindowsALinkBecomesAFileHoldingItsTarget)
{
    EXPECT_EQ(unpack({ZipMember::link("lib/current", "../../outside")}, Os::Windows), "");
    EXPECT_FALSE(fs::is_symlink(stage_ / "lib" / "current"));
    EXPECT_EQ(updater::test::read_file(stage_ / "lib" / "current"), "../../outside");
}

// Each release alone looks harmless in its staging folder; only the links
// already installed beside it show where its links will lead.
TEST_F(SafeExtraction, LinksAreJudgedWhereTheyLeadAmongTheInstalledFiles)
{
    const std::vector<std::string> before = outside();
    install_link("a", ".");
    EXPECT_EQ(unpack({ZipMember::link("c", "a/a/../../victim")}), "");
    EXPECT_EQ(unpack_over_installation({ZipMember::link("c", "a/a/../../victim")}),
              "Archive member escapes destination: c -> a/a/../../victim");

    // The other order: the installed link turns outward once the release's link stands beside it.
    fs::remove(installed_ / "a");
    install_link("c", "a/a/../../victim");
    EXPECT_EQ(unpack_over_installation({ZipMember::link("a", ".")}),
              "Installed link would escape the installation once the release is in place: c -> a/a/../../victim");
    // Replacing that link is fine.
    EXPECT_EQ(unpack_over_installation({ZipMember::link("a", "."), ZipMember::file("c", "a file now")}), "");
    EXPECT_FALSE(fs::exists(root_ / "victim"));
}

TEST_F(SafeExtraction, InstalledLinksTheReleaseReplacesOrDoesNotTouchAreNoReason)
{
    fs::create_directories(installed_ / "share");
    updater::test::write_file(installed_ / "share" / "x", "installed");
    // Not the release's doing: an installed link that always led outside.
    install_link("tool", "/usr/bin/env");
    // A folder of the release takes the place of an installed link, so nothing below it leads out.
    install_link("lib", "..");
    EXPECT_EQ(unpack_over_installation({ZipMember::file("Merovan", "new"), ZipMember::file("lib/f", "in the folder"),
                                        ZipMember::link("current", "lib/f"), ZipMember::link("doc", "share/x")}),
              "");
    EXPECT_EQ(updater::test::read_file(stage_ / "lib" / "f"), "in the folder");
    // Through an installed link the release leaves in place, its own link is judged as well.
    EXPECT_EQ(unpack_over_installation({ZipMember::link("env", "tool")}),
              "Archive member escapes destination: env -> tool");
}

TEST_F(SafeExtraction, UnpackingStopsAtTheSizeLimit)
{
    const std::string content(100 * 1000, 'z');
    updater::test::write_zip(zip_, {ZipMember::file("a", content), ZipMember::file("b", content)});
    EXPECT_EQ(extract_all(zip_, stage_, Os::Linux, {}, 2 * content.size()), "");
    fs::remove_all(stage_);
    EXPECT_EQ(extract_all(zip_, stage_, Os::Linux, {}, 2 * content.size() - 1),
              "too large: The archive unpacks to more than 199999 bytes (at b)");
    // A link's text counts too.
    updater::test::write_zip(zip_, {ZipMember::file("a", "12345"), ZipMember::link("l", "a")});
    fs::remove_all(stage_);
    EXPECT_EQ(extract_all(zip_, stage_, Os::Linux, {}, 5), "too large: The archive unpacks to more than 5 bytes (at l)");

    // A recorded size that lies: what really comes out is counted.
    std::string bytes = updater::test::make_zip({ZipMember::file("bomb", content)});
    const auto set_size = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(i == 0 ? 10 : 0);
    };
    set_size(22);                                 // the local header's uncompressed size
    set_size(bytes.find("PK\x01\x02") + 24);  // the central directory's
    updater::test::write_file(zip_, bytes);
    ASSERT_EQ(ZipArchive(zip_).entries().at(0).size, 10u);
    fs::remove_all(stage_);
    EXPECT_EQ(extract_all(zip_, stage_, Os::Linux, {}, 1000),
              "too large: The archive unpacks to more than 1000 bytes (at bomb)");
}
