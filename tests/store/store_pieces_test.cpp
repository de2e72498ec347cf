#include <gtest/gtest.h>

#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/store_data.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

// A write hands the kept document texts to the system as pieces; joined,
// they are the store form of the whole file, also across the vectored-write
// limit.
TEST(StorePieces, PiecesJoinToTheStoreFormAndWriteWhole)
{
    for (int docs : {0, 1, 3000}) {
        StoreData data;
        Json file = Json::object();
        data.table("_default");
        file["_default"] = Json::object();
        for (int i = 0; i < docs; ++i) {
            const std::string id = std::to_string(i + 1);
            const Json doc{{"data", std::string(40 + i % 7, 'A')}, {"n", i}};
            data.table("_default").set(id, doc);
            file["_default"][id] = doc;
            if (i % 2) {
                data.table("_purchases").set(id, Json{{"ñ", "é\""}});
                file["_purchases"][id] = Json{{"ñ", "é\""}};
            }
        }
        std::string glue;
        const auto pieces = data.serialize_pieces(glue);
        std::string joined;
        for (auto p : pieces)
            joined.append(p);
        EXPECT_EQ(joined, JsonUtils::dump(file, JsonUtils::Form::Store)) << docs;

        test::TempDir dir;
        std::string error;
        ASSERT_TRUE(AtomicFile::write_pieces(dir / "store.json", pieces, &error)) << error;
        EXPECT_EQ(test::read_file(dir / "store.json"), joined);
    }
}

// A document set with its store text already written is serialised from that
// text, until it changes again.
TEST(StorePieces, AGivenStoreTextIsKeptUntilTheDocumentChanges)
{
    StoreData data;
    const Json envelope{{"data", "QUJD"}, {"v", 1}};
    const std::string text = JsonUtils::dump(envelope, JsonUtils::Form::Store);
    data.table("_default").set("1", envelope, text);
    data.table("PURCHASES").set("1", envelope, text);
    auto joined = [&] {
        std::string glue, out;
        for (auto p : data.serialize_pieces(glue))
            out.append(p);
        return out;
    };
    const Json expected{{"_default", {{"1", envelope}}}, {"PURCHASES", {{"1", envelope}}}};
    EXPECT_EQ(*JsonUtils::parse(joined()), expected);

    (*data.table("PURCHASES").get_mutable("1"))["v"] = 2;
    data.table("_default").set("1", Json{{"v", 3}});
    const Json changed{{"_default", {{"1", {{"v", 3}}}}}, {"PURCHASES", {{"1", {{"data", "QUJD"}, {"v", 2}}}}}};
    EXPECT_EQ(*JsonUtils::parse(joined()), changed);
}
