#include <gtest/gtest.h>

#include "merovan/utils/atomic_file.h"
#include "merovan/utils/store_data.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

// A write hands the kept document texts to the system as pieces; joined,
// they are the store form, also across the vectored-write limit.
TEST(StorePieces, PiecesJoinToTheStoreFormAndWriteWhole)
{
    for (int docs : {0, 1, 3000}) {
        StoreData data;
        data.table("_default");
        for (int i = 0; i < docs; ++i) {
            data.table("_default").set(std::to_string(i + 1), Json{{"data", std::string(40 + i % 7, 'A')}, {"n", i}});
            if (i % 2)
                data.table("_purchases").set(std::to_string(i + 1), Json{{"ñ", "é\""}});
        }
        std::string glue;
        const auto pieces = data.serialize_pieces(glue);
        std::string joined;
        for (auto p : pieces)
            joined.append(p);
        EXPECT_EQ(joined, data.serialize()) << docs;

        test::TempDir dir;
        std::string error;
        ASSERT_TRUE(AtomicFile::write_pieces(dir / "store.json", pieces, &error)) << error;
        EXPECT_EQ(test::read_file(dir / "store.json"), joined);
    }
}
