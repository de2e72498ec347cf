#include <gtest/gtest.h>

#include <sys/stat.h>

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
std::string extract_all(const fs::path& zip, const fs::path& stage, Os os = Os::Linux)
{
    try {
        const ZipArchive archive(zip);
        SafeExtractor extractor(stage, os);
        for (const ZipArchive::Entry& entry : archive.entries())
            extractor.extract(archive, entry);
        extractor.verify_links();
        return "";
    } catch (const SafeExtractor::Refused& e) {
        return e.what();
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
    std::vector<std::string> outside() const { return updater::test::tree(root_.path()); }
    std::vector<std::string> staged() const { return updater::test::tree(stage_); }

    TempFolder root_;
    TempFolder other_;
    fs::path zip_ = other_ / "release.zip";
    fs::path stage_ = root_ / "stage";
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
