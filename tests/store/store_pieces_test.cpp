#include <gtest/gtest.h>

#include "merovan/utils/atomic_file.h"
#include "merovan/utils/store_data.h"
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
