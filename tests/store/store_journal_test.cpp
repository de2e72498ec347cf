// The journal beside a store file: what a deferring writer appends, what the
// next reader folds into the file when the writer is gone, a torn last record,
// and a journal whose records are already in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "merovan/utils/store/content_hash.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_journal.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::read_file;
using merovan::test::write_file;
namespace fs = std::filesystem;

namespace {

Json obj(const char* text)
{
    return *JsonUtils::parse(text);
}

using Step = std::function<void(const EnhancedDocumentStore&)>;

// Steps that move documents around: new ones at the end, merges in place, a
// removal closing its gap, a document removed and stored again in one change
// (it goes to the end), a table emptied, one created late, a 39-digit id and
// text beyond ASCII. Each step is one durable change of a batch.
std::vector<Step> steps()
{
    return {
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table().upsert("7", obj(R"({"name": "B", "v": 1.0})"))); },
        [](const EnhancedDocumentStore& s) {
            ASSERT_TRUE(s.table().upsert_multiple({{"1", obj(R"({"name": "Jos\u00e9"})")},
                                                   {"3", obj(R"({"n": [1, 2.5]})")},
                                                   {"123456789012345678901234567890123456789", obj("{}")}}));
        },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table("_sales").upsert("3", obj(R"({"x": "y"})"))); },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table().upsert("7", obj(R"({"extra": true})"))); },
        [](const EnhancedDocumentStore& s) {
            ASSERT_TRUE(s.modify([](StoreData& data) {
                StoreTableData& t = data.table("_default");
                t.remove("7");
                t.set("7", obj(R"({"back": 1})"));
                t.set("9", obj(R"({"new": 1})"));
                t.upsert("1", obj(R"({"more": 2})"));
                return Status::success();
            }));
        },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table().remove({"3"})); },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table("_totals").truncate()); },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table("_sales").truncate()); },
        [](const EnhancedDocumentStore& s) { ASSERT_TRUE(s.table("_sales").upsert("4", obj(R"({"last": "\u4e2d"})"))); },
    };
}

class StoreJournalTest : public ::testing::Test {
protected:
    void SetUp() override { EnhancedDocumentStore::clear_cache(); }
    void TearDown() override { EnhancedDocumentStore::clear_cache(); }

    // The steps written the ordinary way: the file every other way must give.
    std::string ordinary(std::size_t count)
    {
        const fs::path path = dir / ("ordinary-" + std::to_string(count) + ".json");
        fs::remove(path);
        EnhancedDocumentStore store(path);
        const auto all = steps();
        for (std::size_t i = 0; i < count; ++i)
            all[i](store);
        return read_file(path);
    }

    // The steps written through a write-behind, each made durable before the
    // next; what the disk held just before the write-behind ended (file and
    // journal) goes to `left`, as a crash there would have left it.
    void journaled(const fs::path& path, std::size_t count, const fs::path& left)
    {
        EnhancedDocumentStore store(path);
        EnhancedDocumentStore::WriteBehind behind;
        const auto all = steps();
        for (std::size_t i = 0; i < count; ++i) {
            {
                const auto deferring = behind.deferring();
                all[i](store);
            }
            ASSERT_TRUE(behind.wait(behind.mark()));
        }
        write_file(left, read_file(path));
        write_file(StoreJournal::path_for(left), read_file(StoreJournal::path_for(path)));
    }

    test::TempDir dir;
};

}  // namespace

TEST(ContentHashTest, KnownValuesAndAnySplitIntoPieces)
{
    EXPECT_EQ(ContentHash::of(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(ContentHash::of("abc"), 0x44BC2CF5AD770999ULL);
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i * 37));
    const std::uint64_t whole = ContentHash::of(bytes);
    for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 100u}) {
        ContentHash hash;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            hash.update(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(hash.digest(), whole) << piece;
    }
    EXPECT_NE(ContentHash::of(bytes.substr(1)), whole);
}

// The file folded at the end, and the file folded by the next reader from
// what a crash would have left (a copy elsewhere: the journal names the
// content it extends, not the file's identity), are byte for byte the file
// the ordinary writes make; the reader removes the journal it folded.
TEST_F(StoreJournalTest, AJournalFoldsIntoTheSameFileAsOrdinaryWrites)
{
    const std::size_t count = steps().size();
    const std::string expected = ordinary(count);
    journaled(dir / "store.json", count, dir / "left.json");

    EXPECT_EQ(read_file(dir / "store.json"), expected);
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(dir / "store.json")));
    ASSERT_TRUE(fs::exists(StoreJournal::path_for(dir / "left.json")));
    EXPECT_NE(read_file(dir / "left.json"), expected) << "the changes were in the journal only";

    EnhancedDocumentStore left(dir / "left.json");
    EXPECT_EQ(left.table("_sales").get("4")->at("last"), "\xe4\xb8\xad");
    EXPECT_EQ(read_file(dir / "left.json"), expected);
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(dir / "left.json")));
}

// A crash during an append leaves its record cut short or wrong: that record
// is dropped and every one before it kept; bytes after a whole last record
// (a file grown with zeros) drop nothing.
TEST_F(StoreJournalTest, ATornLastRecordIsDroppedAndTheRecordsBeforeItKept)
{
    const std::size_t count = steps().size();
    const std::string all = ordinary(count);
    const std::string all_but_last = ordinary(count - 1);
    journaled(dir / "store.json", count, dir / "whole.json");
    const std::string file = read_file(dir / "whole.json");
    const std::string journal = read_file(StoreJournal::path_for(dir / "whole.json"));
    const std::size_t last = journal.rfind("\n@") + 1;

    struct Case {
        const char* name;
        std::string journal;
        const std::string& expected;
    };
    std::string flipped = journal;
    flipped[journal.size() - 3] ^= 0x20;
    const std::vector<Case> cases = {
        {"cut in the record's first line", journal.substr(0, last + 3), all_but_last},
        {"cut in the record's changes", journal.substr(0, journal.size() - 9), all_but_last},
        {"a changed byte", flipped, all_but_last},
        {"zeros after the record", journal + std::string(4096, '\0'), all},
        {"nothing after the record", journal, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "torn.json";
        write_file(path, file);
        write_file(StoreJournal::path_for(path), c.journal);
        EnhancedDocumentStore::clear_cache();
        EXPECT_EQ(EnhancedDocumentStore(path).table().count(), 4u);
        EXPECT_EQ(read_file(path), c.expected);
        EXPECT_FALSE(fs::exists(StoreJournal::path_for(path)));
    }
}

// A crash after the file was written whole and before the journal was
// removed: the journal extends a content the file no longer has, so it is
// removed unread; one that does not read is set aside; a journal without
// its file went with the file.
TEST_F(StoreJournalTest, AJournalAlreadyInItsFileOrWithoutItIsRemoved)
{
    const std::size_t count = steps().size();
    const std::string expected = ordinary(count);
    journaled(dir / "store.json", count, dir / "left.json");
    write_file(StoreJournal::path_for(dir / "store.json"), read_file(StoreJournal::path_for(dir / "left.json")));
    EnhancedDocumentStore::clear_cache();

    EXPECT_EQ(EnhancedDocumentStore(dir / "store.json").table().count(), 4u);
    EXPECT_EQ(read_file(dir / "store.json"), expected);
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(dir / "store.json")));

    // One whose first line does not read is set aside, not removed.
    write_file(StoreJournal::path_for(dir / "store.json"), "MEROVAN-STORE-JOURNAL 9 x\n@1 0\nP");
    EnhancedDocumentStore::clear_cache();
    EXPECT_EQ(EnhancedDocumentStore(dir / "store.json").table().count(), 4u);
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(dir / "store.json")));
    EXPECT_TRUE(fs::exists(dir / "store.json.journal.unreadable"));

    fs::remove(dir / "left.json");
    EXPECT_TRUE(EnhancedDocumentStore::read_file(dir / "left.json",
                                                 [](const StoreData& data) { EXPECT_TRUE(data.tables().empty()); }));
    EXPECT_FALSE(fs::exists(StoreJournal::path_for(dir / "left.json")));
}

namespace {

// What the disk held at the moment a record was written and not yet
// flushed (no fold runs then: they take turns), taken for a file.
struct Snapshot {
    fs::path from, to;
    std::size_t step = 0;     // the step being made durable now
    std::size_t at_step = 0;  // the step of the last snapshot
    int taken = 0;
    int folds = 0;
};
Snapshot g_snapshot;

void take_snapshot(EnhancedDocumentStore::JournalStep step, const fs::path& path)
{
    if (path != g_snapshot.from)
        return;
    if (step == EnhancedDocumentStore::JournalStep::Folded)
        ++g_snapshot.folds;
    if (step != EnhancedDocumentStore::JournalStep::Appended)
        return;
    write_file(g_snapshot.to, read_file(path));
    write_file(StoreJournal::path_for(g_snapshot.to), read_file(StoreJournal::path_for(path)));
    g_snapshot.at_step = g_snapshot.step;
    ++g_snapshot.taken;
}

}  // namespace

// A journal that passes the fold size is folded while its writer goes on;
// the records after it start a new journal over the folded file, which a
// reader after a crash applies to that file.
TEST_F(StoreJournalTest, AJournalFoldedWhileItsWriterGoesOnStartsAnewOverTheFoldedFile)
{
    const auto all = steps();
    const fs::path path = dir / "store.json";
    g_snapshot = Snapshot{path, dir / "left.json"};
    EnhancedDocumentStore::set_journal_fold_size(300);
    EnhancedDocumentStore::set_journal_hook(&take_snapshot);
    {
        EnhancedDocumentStore store(path);
        EnhancedDocumentStore::WriteBehind behind;
        for (std::size_t i = 0; i < all.size(); ++i) {
            {
                const auto deferring = behind.deferring();
                all[i](store);
            }
            g_snapshot.step = i;
            ASSERT_TRUE(behind.wait(behind.mark()));
        }
        EXPECT_EQ(store.table().count(), 4u);
    }
    EnhancedDocumentStore::set_journal_hook(nullptr);
    EnhancedDocumentStore::set_journal_fold_size(0);
    EXPECT_GE(g_snapshot.folds, 3) << "folded on the way, and at the end";
    ASSERT_GT(g_snapshot.taken, 0);
    EXPECT_EQ(read_file(path), ordinary(all.size()));

    const std::string expected = ordinary(g_snapshot.at_step + 1);
    EXPECT_FALSE(read_file(dir / "left.json").empty()) << "a journal over a folded file";
    EXPECT_GT(EnhancedDocumentStore(dir / "left.json").table().count(), 0u);
    EXPECT_EQ(read_file(dir / "left.json"), expected);
}

// Asked to fold while its job goes on (a synchronisation between two
// months), a write-behind writes every file it holds whole in the
// background: the journal goes and the file reads as ordinary writes leave
// it; the changes after that journal anew over the folded file, which the
// end folds again.
TEST_F(StoreJournalTest, FilesFoldedOnRequestWhileTheJobGoesOnJournalAnewAfterwards)
{
    const auto all = steps();
    const std::size_t half = all.size() / 2;
    const fs::path path = dir / "store.json";
    const fs::path journal = StoreJournal::path_for(path);
    {
        EnhancedDocumentStore store(path);
        EnhancedDocumentStore::WriteBehind behind;
        auto step = [&](std::size_t i) {
            {
                const auto deferring = behind.deferring();
                all[i](store);
            }
            ASSERT_TRUE(behind.wait(behind.mark()));
        };
        for (std::size_t i = 0; i < half; ++i)
            step(i);
        ASSERT_TRUE(fs::exists(journal));
        const std::uint64_t ticket = behind.fold_held_files();
        behind.wait_folded(ticket);
        EXPECT_TRUE(behind.folded(ticket));
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(read_file(path), ordinary(half));
        for (std::size_t i = half; i < all.size(); ++i)
            step(i);
        EXPECT_TRUE(fs::exists(journal)) << "the later changes journal over the folded file";
    }
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(read_file(path), ordinary(all.size()));
}
