#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/utils/base/generator.h"

using merovan::Generator;

namespace {

Generator<int> count_to(int n, int* started = nullptr)
{
    if (started)
        ++*started;
    for (int i = 1; i <= n; ++i)
        co_yield i;
}

struct Guard {
    bool* released;
    ~Guard() { *released = true; }
};

Generator<std::string> holding(bool* released)
{
    Guard guard{released};
    for (int i = 0;; ++i)
        co_yield "item " + std::to_string(i);
}

Generator<int> failing_after(int n)
{
    for (int i = 0; i < n; ++i)
        co_yield i;
    throw std::runtime_error("stream broke");
}

Generator<std::unique_ptr<int>> move_only()
{
    co_yield std::make_unique<int>(7);
    auto p = std::make_unique<int>(8);
    co_yield std::move(p);
}

}  // namespace

TEST(Generator, RunsLazilyAndYieldsInOrder)
{
    int started = 0;
    auto stream = count_to(3, &started);
    EXPECT_EQ(started, 0);
    std::vector<int> seen;
    for (int v : stream)
        seen.push_back(v);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(stream.next());
    EXPECT_FALSE(stream.next());

    auto pulled = count_to(2);
    EXPECT_EQ(pulled.next(), 1);
    EXPECT_EQ(pulled.next(), 2);
    EXPECT_FALSE(pulled.next());
    EXPECT_TRUE(pulled.finished());

    auto empty = count_to(0);
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(Generator, ExceptionsReachTheConsumerAfterTheItemsBeforeThem)
{
    auto stream = failing_after(2);
    EXPECT_EQ(stream.next(), 0);
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_FALSE(stream.next());

    std::vector<int> seen;
    auto ranged = failing_after(1);
    EXPECT_THROW(
        {
            for (int v : ranged)
                seen.push_back(v);
        },
        std::runtime_error);
    EXPECT_EQ(seen, std::vector<int>{0});
}

TEST(Generator, DroppingItHalfWayReleasesWhatTheBodyHolds)
{
    bool released = false;
    {
        auto stream = holding(&released);
        EXPECT_EQ(stream.next(), "item 0");
        EXPECT_EQ(stream.next(), "item 1");
        EXPECT_FALSE(released);
        Generator<std::string> moved = std::move(stream);
        EXPECT_EQ(moved.next(), "item 2");
        EXPECT_FALSE(released);
    }
    EXPECT_TRUE(released);

    bool reassigned = false;
    auto stream = holding(&reassigned);
    stream.next();
    stream = Generator<std::string>();
    EXPECT_TRUE(reassigned);
}

TEST(Generator, CarriesMoveOnlyValues)
{
    auto stream = move_only();
    auto a = stream.next();
    auto b = stream.next();
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ(**a, 7);
    EXPECT_EQ(**b, 8);
    EXPECT_FALSE(stream.next());
}
