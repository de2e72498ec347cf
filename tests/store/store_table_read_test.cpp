// A store file is checked whole but its tables are built one by one when
// asked for: the check must refuse exactly what the whole reader refuses,
// and a table built from its own bytes must equal the one read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merovan/utils/platform/mapped_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_text_scan.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::read_file;
using merovan::test::write_file;

namespace {

std::string joined(const StoreData& data)
{
    std::string glue;
    std::string out;
    for (std::string_view piece : data.serialize_pieces(glue))
        out.append(piece);
    return out;
}

// The file read as one JSON value, as the store did before tables were built
// one by one: the form it writes back, or nothing when it does not load.
std::optional<std::string> whole_reading(const std::string& text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return std::string("{}");
    auto root = JsonUtils::parse(text);
    if (!root || !root->is_object())
        return std::nullopt;
    StoreData data;
    for (auto& [name, table] : root->get_ref<Json::object_t&>()) {
        if (!table.is_object())
            return std::nullopt;
        StoreTableData& t = data.table(name);
        for (auto& [id, doc] : table.get_ref<Json::object_t&>()) {
            auto canonical = StoreTableData::canonical_id(id);
            if (!canonical)
                return std::nullopt;
            t.set(*canonical, std::move(doc));
        }
    }
    return joined(data);
}

std::string nested(int levels)
{
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

}  // namespace

TEST(StoreTableRead, TheCheckRefusesWhatTheWholeReaderRefusesAndTheTablesReadTheSame)
{
    // (text, whether the scan lays it out); the store must load it exactly
    // when the whole reader does, with the same content.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \n\t", true},
        {"{}", true},
        {"\xEF\xBB\xBF{\"_default\": {}}", true},
        {R"({"_default": {"1": {"a": [1, -2.5e3, true, false, null, "x\u00e9\ud83d\ude00\n"]}}, "_sales": {}})", true},
        {"{\"_default\": {\"1\": {\"a\": \"caf\xC3\xA9\"}}}", true},
        {R"({"_default": {"007": {"v": 1}, "\u0038": {"v": 2}}})", true},
        {R"({"a": {"1": 123456789012345678901234567890, "2": -123456789012345678901234567890, "3": 1e-400}})", true},
        {R"({"a": {"1": 18446744073709551615, "2": -9223372036854775808, "3": -0}})", true},
        {"{\"a\": {\"1\": " + nested(510) + "}}", true},
        // A table written twice: the whole reader decides which one counts.
        {R"({"a": {"1": 1}, "b": {}, "a": {"2": 2}})", false},
        // Damage of every kind, inside the table asked for or any other one.
        {R"({"_default": {"1": {"a": )", false},
        {R"({"_default": {"1": {}}, "_sales": {"2": {"a": tru}}})", false},
        {R"({"_default": {"1": {}}, "_sales": {"2": {"a": "\x"}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": "\ud800"}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": "\udc00x"}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": "\u12G4"}}})", false},
        {"{\"_default\": {}, \"_sales\": {\"2\": {\"a\": \"\xC3\x28\"}}}", false},
        {"{\"_default\": {}, \"_sales\": {\"2\": {\"a\": \"\x01\"}}}", false},
        {R"({"_default": {}, "_sales": {"2": {"a": 1e999}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": 01}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": 1.}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": [1,]}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a" 1}}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": 1}})", false},
        {R"({"_default": {}, "_sales": {"2": {"a": 1}}}} )", false},
        {R"({"_default": {}, "_sales": {"2": {"a": "open}}})", false},
        {"{\"a\": {\"1\": " + nested(511) + "}}", false},
        {R"({"_default": {}, "_sales": {"x1": {}}})", false},
        {R"({"_default": {}, "_sales": {"": {}}})", false},
        {R"({"_default": {}, "_sales": [1]})", false},
        {R"({"_default": {}, "_sales": {"1": {}}, "_x": 3})", false},
        {"[1, 2]", false},
        {"\xEF\xBB\xBF", false},
    };
    for (const auto& [text, laid_out] : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(StoreTextScan::scan(text).has_value(), laid_out);
        const auto whole = whole_reading(text);
        std::string error;
        auto data = StoreData::parse(text, &error);
        ASSERT_EQ(data.has_value(), whole.has_value()) << error;
        if (data)
            EXPECT_EQ(joined(*data), *whole);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(StoreTableRead, ALargeTableBuiltOnSeveralThreadsKeepsOrderIdsAndRepeats)
{
    // Several megabytes, so the documents are read side by side; the
    // repeated id ("7" written three ways) must end as the whole reader
    // leaves it: first place, and the value the whole reader settles on.
    std::string text = "{\"_default\": {";
    const std::string filler(3000, 'k');
    for (int i = 0; i < 3000; ++i) {
        if (i)
            text += ", ";
        text += "\"" + std::to_string(1000 + (i * 7919) % 3001) + "\": {\"n\": " + std::to_string(i) + ", \"f\": \"" +
                filler + "\"}";
    }
    text += "}, \"_repeats\": {\"7\": {\"v\": 1}, \"8\": {}, \"007\": {\"v\": 2}, \"7\": {\"v\": 3}}}";
    ASSERT_GT(text.size(), 8u << 20);

    const auto whole = whole_reading(text);
    ASSERT_TRUE(whole);
    std::string error;
    auto data = StoreData::parse(text, &error);
    ASSERT_TRUE(data) << error;
    const StoreTableData* repeats = data->find_table("_repeats");
    ASSERT_TRUE(repeats);
    ASSERT_EQ(repeats->size(), 2u);
    EXPECT_EQ(repeats->entries()[0].id, "7");
    const StoreTableData* table = data->find_table("_default");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3000u);
    EXPECT_EQ(table->entries()[2].id, std::to_string(1000 + 2 * 7919 % 3001));
    EXPECT_EQ((*table->get(table->entries()[2999].id))["n"], 2999);
    EXPECT_EQ(joined(*data), *whole);
}

TEST(StoreTableRead, DamageInATableNotAskedForFailsReadsAndChangesAndKeepsTheFile)
{
    test::TempDir dir;
    const auto file = dir / "month.json";
    EnhancedDocumentStore::clear_cache();
    // The asked-for table is whole; the other one breaks deep inside a string.
    const std::string damaged = R"({"_purchases": {"1": {"v": 1}}, "_default": {"1": {"v": "a\qb"}}})";
    write_file(file, damaged);
    EnhancedDocumentStore store(file);
    test::LogCapture log;
    const auto purchases = store.table("_purchases");
    EXPECT_FALSE(purchases.get("1"));
    EXPECT_FALSE(purchases.last_status());
    EXPECT_FALSE(purchases.upsert("2", Json::object()));
    EXPECT_FALSE(store.modify([](StoreData& data) {
        data.table("_purchases").set("3", Json::object());
        return Status::success();
    }));
    EXPECT_EQ(read_file(file), damaged);

    // Mended by someone else: seen at the next operation; a change to one
    // table after a read of another keeps every table.
    write_file(file, R"({"_purchases": {"1": {"v": 1}}, "_default": {"1": {"v": "a\"b"}}, "_t": {}})");
    ASSERT_EQ(store.table("_purchases").get("1"), Json({{"v", 1}}));
    ASSERT_TRUE(store.table("_purchases").upsert("2", Json{{"v", 2}}));
    EXPECT_EQ(read_file(file),
              R"({"_purchases": {"1": {"v": 1}, "2": {"v": 2}}, "_default": {"1": {"v": "a\"b"}}, "_t": {}})");
    EnhancedDocumentStore::clear_cache();
    EXPECT_EQ(store.table("_default").get("1"), Json({{"v", "a\"b"}}));
    // A table not built during the operation that read the file is read
    // again from the file in a later one.
    EXPECT_EQ(store.table("_purchases").get("2"), Json({{"v", 2}}));
}

TEST(StoreTableRead, ATableReadAgainAfterItsFileChangedFailsInsteadOfReadingOtherBytes)
{
    test::TempDir dir;
    const auto file = dir / "month.json";
    const std::string text = R"({"a": {"1": {"v": 1}}, "b": {"2": {"v": 2}}})";
    write_file(file, text);
    auto mapped = MappedFile::open(file);
    ASSERT_TRUE(mapped);
    std::string error;
    auto data = StoreData::parse_file(std::make_shared<const MappedFile>(std::move(*mapped)), file, &error);
    ASSERT_TRUE(data) << error;
    ASSERT_TRUE(data->find_table("a"));
    data->release_file();
    auto same = StoreData::parse_file(std::make_shared<const MappedFile>(std::move(*MappedFile::open(file))), file,
                                      &error);
    same->release_file();
    ASSERT_TRUE(same->find_table("b"));
    EXPECT_EQ(*same->find_table("b")->get("2"), Json({{"v", 2}}));

    write_file(file, R"({"a": {"1": {"v": 1}}, "b": {"2": {"v": 3}}, "c": {}})");
    EXPECT_THROW(data->find_table("b"), StoreData::DamagedTable);
}
