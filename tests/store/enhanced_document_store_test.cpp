#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <vector>

#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_journal.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::read_file;
using merovan::test::write_file;

namespace {

class DocumentStoreTest : public ::testing::Test {
protected:
    void SetUp() override { EnhancedDocumentStore::clear_cache(); }
    test::TempDir dir;
    std::filesystem::path file() const { return dir / "store.json"; }
    // Documents of the default table as the disk holds them: the file with
    // the records of its journal.
    std::size_t on_disk() const
    {
        std::string error;
        std::optional<StoreData> data = StoreData::parse(read_file(file()), &error);
        if (!data)
            return 0;
        const std::string journal = read_file(StoreJournal::path_for(file()));
        if (!journal.empty()) {
            const auto content = StoreJournal::parse(journal);
            EXPECT_TRUE(content && content->base == StoreJournal::base_of(read_file(file())));
            for (std::string_view record : content->records)
                EXPECT_TRUE(StoreJournal::apply(*data, record));
        }
        const StoreTableData* table = data->find_table("_default");
        return table ? table->size() : 0;
    }
};

Json obj(const char* text)
{
    return *JsonUtils::parse(text);
}

// What a folder holds, temporary files included.
int entries_in(const std::filesystem::path& folder)
{
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++entries;
    return entries;
}

}  // namespace

TEST_F(DocumentStoreTest, WritesTheStoreFormWithTablesAndDocumentsInFirstWrittenOrder)
{
    EnhancedDocumentStore store(file());
    ASSERT_TRUE(store.is_open());
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(std::filesystem::file_size(file()), 0u);
    EXPECT_TRUE(store.table("_other").all().empty());

    ASSERT_TRUE(store.table().upsert("7", obj(R"({"name": "B"})")));
    ASSERT_TRUE(store.table().insert("1", obj(R"({"name": "Jos\u00e9"})")));
    ASSERT_TRUE(store.table("_totals").truncate());
    ASSERT_TRUE(store.table().upsert("7", obj(R"({"extra": [1, 2.0]})")));
    EXPECT_EQ(read_file(file()),
              R"({"_default": {"7": {"name": "B", "extra": [1, 2.0]}, "1": {"name": "Jos\u00e9"}}, "_totals": {}})");

    auto all = store.table().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "7");
    EXPECT_EQ(all[1].doc["name"], "Jos\xc3\xa9");
}

TEST_F(DocumentStoreTest, UpsertMergesMembersAndSingleOperationsCheckIds)
{
    EnhancedDocumentStore store(file());
    auto t = store.table();
    ASSERT_TRUE(t.upsert("1", obj(R"({"a": 1, "c": 3})")));
    ASSERT_TRUE(t.upsert("1", obj(R"({"a": 10, "b": 2})")));
    EXPECT_EQ(*t.get("1"), obj(R"({"a": 10, "c": 3, "b": 2})"));

    const std::string before = read_file(file());
    EXPECT_FALSE(t.insert("1", obj("{}")));
    EXPECT_FALSE(t.remove({"1", "2"}));
    EXPECT_TRUE(store.table("_none").remove({})) << "removing nothing from a missing table";
    EXPECT_FALSE(t.update(obj(R"({"x": 1})"), {"1", "9"}));
    EXPECT_EQ(read_file(file()), before) << "a failed change leaves the file as it was";

    ASSERT_TRUE(t.update(obj(R"({"x": 1})"), {"1"}));
    EXPECT_EQ((*t.get("001"))["x"], 1) << "an id written with leading zeros is the same number";
    ASSERT_TRUE(t.remove({"1"}));
    EXPECT_EQ(t.count(), 0u);
    EXPECT_EQ(read_file(file()), R"({"_default": {}})");
}

TEST_F(DocumentStoreTest, BigIdsAreExact)
{
    EnhancedDocumentStore store(file());
    const std::string id = "123456789012345678901234567890123456789";
    const std::string link = id + "71234567";
    ASSERT_TRUE(store.table("_user_business").upsert(link, obj(R"({"user": 1})")));
    EnhancedDocumentStore::clear_cache();
    EXPECT_TRUE(store.table("_user_business").contains(link));
    EXPECT_EQ(store.table("_user_business").all().at(0).id, link);
}

TEST_F(DocumentStoreTest, UpsertMultipleWritesOnceAndRefusesNonMappings)
{
    EnhancedDocumentStore store(file());
    auto t = store.table("_purchases");

    struct stat before {};
    ::stat(file().c_str(), &before);
    std::vector<std::string> ids{"stale"};
    ASSERT_TRUE(t.upsert_multiple({}, &ids));
    EXPECT_TRUE(ids.empty());
    struct stat after {};
    ::stat(file().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an empty batch does not touch the file";

    std::vector<BatchDocument> bad{{"1", obj("{}")}, {"2", obj("{}")}, {"3", Json::array()}};
    auto status = t.upsert_multiple(bad);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.message(), "Document is not a Mapping");
    EXPECT_EQ(read_file(file()), "");

    std::vector<BatchDocument> batch{{"30", obj(R"({"a": 1})")},
                                     {std::nullopt, obj(R"({"skipped": true})")},
                                     {"10", obj(R"({"b": 2})")},
                                     {"30", obj(R"({"c": 3})")}};
    ASSERT_TRUE(t.upsert_multiple(batch, &ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"30", "10", "30"}));
    EXPECT_EQ(read_file(file()), R"({"_purchases": {"30": {"a": 1, "c": 3}, "10": {"b": 2}}})");
}

TEST_F(DocumentStoreTest, ModifyChangesSeveralTablesInOneWriteOrNone)
{
    EnhancedDocumentStore store(file());
    ASSERT_TRUE(store.modify([](StoreData& data) {
        data.table("_default").upsert("1", obj(R"({"v": 1})"));
        data.table("_sales").upsert("1", obj(R"({"v": 1})"));
        return Status::success();
    }));
    const std::string before = read_file(file());
    auto status = store.modify([](StoreData& data) {
        data.table("_default").upsert("2", obj(R"({"v": 2})"));
        return store_failure("second table refused");
    });
    EXPECT_FALSE(status);
    EXPECT_EQ(read_file(file()), before);
    EXPECT_FALSE(store.table().contains("2")) << "the abandoned change does not linger in memory";
}

// A DTE is held once for its month's default and category tables: a change
// made through either table is that table's alone, in memory and on disk.
TEST_F(DocumentStoreTest, ADocumentSharedByTwoTablesChangesOnlyInTheTableChanged)
{
    EnhancedDocumentStore store(file());
    ASSERT_TRUE(store.modify([](StoreData& data) {
        data.table("_default").set("7", obj(R"({"v": 1, "w": 1})"), R"({"v": 1, "w": 1})");
        data.table("_sales").share("7", *data.find_table("_default"));
        data.table("_default").set("8", obj(R"({"v": 8})"));
        data.table("_sales").share("8", *data.find_table("_default"));
        return Status::success();
    }));
    ASSERT_TRUE(store.modify([](StoreData& data) {
        (*data.table("_sales").get_mutable("7"))["v"] = 2;
        data.table("_default").upsert("8", obj(R"({"w": 9})"));
        return Status::success();
    }));
    EXPECT_EQ(read_file(file()), R"({"_default": {"7": {"v": 1, "w": 1}, "8": {"v": 8, "w": 9}}, )"
                                 R"("_sales": {"7": {"v": 2, "w": 1}, "8": {"v": 8}}})");
    EnhancedDocumentStore::clear_cache();
    ASSERT_TRUE(EnhancedDocumentStore::read_file(file(), [](const StoreData& data) {
        EXPECT_EQ(*data.find_table("_default")->get("7"), obj(R"({"v": 1, "w": 1})"));
        EXPECT_EQ(*data.find_table("_sales")->get("8"), obj(R"({"v": 8})"));
    }));
}

TEST_F(DocumentStoreTest, ADamagedFileFailsEveryOperationAndIsLeftAsItIs)
{
    write_file(file(), R"({"_default": {"1": {"a": )");
    EnhancedDocumentStore store(file());
    test::LogCapture log;
    auto t = store.table();
    EXPECT_TRUE(t.all().empty());
    EXPECT_FALSE(t.last_status());
    EXPECT_FALSE(t.upsert("2", obj("{}")));
    EXPECT_FALSE(t.upsert_multiple({{"3", obj("{}")}}));
    EXPECT_EQ(read_file(file()), R"({"_default": {"1": {"a": )");
    // Logged at ERROR once, with the file, whatever number of operations met it.
    EXPECT_EQ(log.count(QtCriticalMsg, "does not parse"), 1u);
    EXPECT_EQ(log.count(QtCriticalMsg, file().string()), 1u);

    for (const char* bad : {"[1, 2]", R"({"_default": [1]})", R"({"_default": {"x1": {}}})"}) {
        write_file(file(), bad);
        EXPECT_FALSE(store.table().upsert("1", obj("{}"))) << bad;
        EXPECT_FALSE(store.table().upsert("1", obj("{}"))) << bad;
        EXPECT_EQ(read_file(file()), bad);
    }
    // Each new damage is told again.
    EXPECT_EQ(log.count(QtCriticalMsg, "does not parse"), 4u);
}

TEST_F(DocumentStoreTest, SeesChangesMadeBehindItsBack)
{
    EnhancedDocumentStore store(file());
    ASSERT_TRUE(store.table().upsert("1", obj(R"({"v": 1})")));
    EXPECT_EQ((*store.table().get("1"))["v"], 1);
    // Same size, written by someone else: the identity of the file changes.
    ASSERT_TRUE(AtomicFile::write(file(), R"({"_default": {"1": {"v": 2}}})"));
    EXPECT_EQ((*store.table().get("1"))["v"], 2);
    // Removed behind its back: a store without tables, recreated by the next write.
    std::filesystem::remove(file());
    EXPECT_EQ(store.table().count(), 0u);
    ASSERT_TRUE(store.table().upsert("5", obj("{}")));
    EXPECT_EQ(read_file(file()), R"({"_default": {"5": {}}})");
}

TEST_F(DocumentStoreTest, ConcurrentWritersNeverLoseEachOthersChanges)
{
    constexpr int kThreads = 8, kPerThread = 50;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                EnhancedDocumentStore store(file());
                for (int i = 0; i < kPerThread; ++i) {
                    Json doc = {{"thread", t}, {"i", i}};
                    ASSERT_TRUE(store.table(i % 2 ? "_a" : "_b").upsert(std::to_string(t * 1000 + i), doc));
                }
            });
    }
    EnhancedDocumentStore::clear_cache();
    EnhancedDocumentStore store(file());
    EXPECT_EQ(store.table("_a").count() + store.table("_b").count(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Changes made while deferring are seen at once and reach the disk from the
// write-behind's writer, in the file's journal; a change made the ordinary
// way meanwhile goes to the journal at once; the journal is folded into the
// file at the end, and the file returns to the ordinary cache after.
TEST_F(DocumentStoreTest, WriteBehindShowsChangesAtOnceAndMakesThemDurable)
{
    EnhancedDocumentStore store(file());
    const std::string empty = read_file(file());
    {
        EnhancedDocumentStore::WriteBehind behind;
        {
            const auto deferring = behind.deferring();
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(store.table().upsert(std::to_string(i), Json{{"i", i}}));
            EXPECT_EQ(store.table().count(), 20u);
        }
        ASSERT_TRUE(behind.wait(behind.mark()));
        EXPECT_TRUE(behind.reached(behind.mark()));
        EXPECT_EQ(on_disk(), 20u);
        EXPECT_EQ(read_file(file()), empty) << "the changes are in the journal, the file as it was";

        ASSERT_TRUE(store.table().upsert("99", obj("{}")));
        EXPECT_EQ(on_disk(), 21u);
        const auto deferring = behind.deferring();
        ASSERT_TRUE(store.table().upsert("100", obj("{}")));
    }
    EXPECT_FALSE(std::filesystem::exists(StoreJournal::path_for(file())));
    EXPECT_EQ(on_disk(), 22u);
    // Changed behind its back after the write-behind ended: seen again.
    ASSERT_TRUE(AtomicFile::write(file(), R"({"_default": {"1": {"v": 2}}})"));
    EXPECT_EQ(store.table().count(), 1u);
}

// Deferred and ordinary writers of one file at the same time: whatever order
// the replacements take, an older content never lands over a newer one.
TEST_F(DocumentStoreTest, WriteBehindAndOrdinaryWritersNeverLoseEachOthersChanges)
{
    constexpr int kPerThread = 150;
    {
        EnhancedDocumentStore::WriteBehind behind;
        std::jthread deferred([&] {
            EnhancedDocumentStore store(file());
            const auto deferring = behind.deferring();
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_TRUE(store.table("_a").upsert(std::to_string(i), Json{{"i", i}}));
        });
        std::jthread ordinary([&] {
            EnhancedDocumentStore store(file());
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_TRUE(store.table("_b").upsert(std::to_string(i), Json{{"i", i}}));
        });
    }
    EnhancedDocumentStore::clear_cache();
    EnhancedDocumentStore store(file());
    EXPECT_EQ(store.table("_a").count(), static_cast<std::size_t>(kPerThread));
    EXPECT_EQ(store.table("_b").count(), static_cast<std::size_t>(kPerThread));
}

// A write that fails loses the changes not yet on the disk, says so to the
// one who waits, and leaves nothing of them in memory to be written later.
TEST_F(DocumentStoreTest, AFailedWriteBehindIsReportedAndItsChangesForgotten)
{
    EnhancedDocumentStore store(file());
    ASSERT_TRUE(store.table().upsert("1", obj("{}")));
    const std::filesystem::path journal = StoreJournal::path_for(file());
    EnhancedDocumentStore::WriteBehind behind;
    // A folder in the journal's place: it cannot be made.
    std::filesystem::create_directories(journal / "in-the-way");
    {
        const auto deferring = behind.deferring();
        ASSERT_TRUE(store.table().upsert("2", obj("{}")));
    }
    const Status lost = behind.wait(behind.mark());
    EXPECT_FALSE(lost);
    EXPECT_NE(lost.message().find("store.json"), std::string::npos) << lost.message();

    std::filesystem::remove_all(journal);
    EXPECT_TRUE(store.table().get("1"));
    EXPECT_FALSE(store.table().get("2"));
    {
        const auto deferring = behind.deferring();
        ASSERT_TRUE(store.table().upsert("3", obj("{}")));
    }
    ASSERT_TRUE(behind.wait(behind.mark()));
    EXPECT_EQ(on_disk(), 2u);
}

TEST_F(DocumentStoreTest, OpeningInAMissingFolderFailsCleanly)
{
    EnhancedDocumentStore store(dir / "missing" / "store.json");
    EXPECT_FALSE(store.is_open());
    EXPECT_FALSE(store.table().upsert("1", obj("{}")));
}

TEST(AtomicFileTest, ReplacesWholeFilesAndLeavesNoTemporaryBehind)
{
    test::TempDir dir;
    const auto path = dir / "f.json";
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    ASSERT_TRUE(AtomicFile::write(path, "second", nullptr, AtomicFile::Durability::Deferred));
    ASSERT_TRUE(AtomicFile::sync_paths({path}));
    EXPECT_EQ(*AtomicFile::read(path), "second");
    std::string error;
    EXPECT_FALSE(AtomicFile::write(dir / "no" / "f.json", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(AtomicFile::read(dir / "none"));
    EXPECT_EQ(entries_in(dir.path()), 1);
}

// Large files go out past the page cache in aligned chunks, with the last one
// padded and cut back: every size around those edges must come back exactly,
// also over a longer file and on a file system that may not take the flag.
TEST(AtomicFileTest, LargeContentInPiecesComesBackExactly)
{
    test::TempDir dir;
    std::vector<std::filesystem::path> folders = {dir.path()};
    if (std::filesystem::is_directory("/dev/shm"))
        folders.push_back("/dev/shm");
    const std::size_t MiB = 1u << 20;
    // Descending, so each write replaces a longer file.
    const std::size_t sizes[] = {9 * MiB + 123, 8 * MiB, 4 * MiB + 1, MiB, MiB - 1, 4097};
    AtomicFile::Image image;
    for (const auto& folder : folders) {
        const auto path = folder / ("merovan-large-" + std::to_string(::getpid()) + ".json");
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(path.string() + " " + std::to_string(size));
            std::string content(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
            std::vector<std::string_view> pieces;
            for (std::size_t at = 0; at < size; at += 7001)
                pieces.push_back(std::string_view(content).substr(at, 7001));
            std::string error;
            ASSERT_TRUE(AtomicFile::write_pieces(path, pieces, &error)) << error;
            EXPECT_EQ(std::filesystem::file_size(path), size);
            EXPECT_TRUE(*AtomicFile::read(path) == content);
            // Gathered whole, into a buffer kept from the longer file before.
            image.gather(pieces);
            ASSERT_TRUE(AtomicFile::write_image(path, image, &error)) << error;
            EXPECT_EQ(std::filesystem::file_size(path), size);
            EXPECT_TRUE(*AtomicFile::read(path) == content);
        }
        std::filesystem::remove(path);
    }
    EXPECT_EQ(entries_in(dir.path()), 0);
}

// The group flush runs on several threads: a file that cannot be flushed is
// reported by name, and the others are still flushed.
TEST(AtomicFileTest, GroupFlushReportsTheFileItCouldNotFlush)
{
    test::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir / ("f" + std::to_string(i) + ".pdf"));
        ASSERT_TRUE(AtomicFile::write(files.back(), "x", nullptr, AtomicFile::Durability::Deferred));
    }
    EXPECT_TRUE(AtomicFile::sync_paths(files));
    files.insert(files.begin() + 17, dir / "gone.pdf");
    std::string error;
    EXPECT_FALSE(AtomicFile::sync_paths(files, &error));
    EXPECT_NE(error.find("gone.pdf"), std::string::npos) << error;
}
