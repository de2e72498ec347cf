#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "merovan/utils/platform/side_by_side.h"
#include "merovan/utils/platform/usable_processors.h"

using namespace merovan;

// The calling thread's own work runs while the helpers take the items; what
// it throws comes out only once every item has run, each once.
TEST(SideBySide, WorkAlongsideOverlapsTheItemsAndItsFailureComesOnceAllHaveRun)
{
    constexpr std::size_t COUNT = 64;
    std::vector<std::atomic<int>> runs(COUNT);
    std::atomic<std::size_t> done{0};
    const std::thread::id caller = std::this_thread::get_id();
    bool alongside_on_caller = false;
    std::size_t done_during_alongside = 0;
    const auto alongside = [&] {
        alongside_on_caller = std::this_thread::get_id() == caller;
        // With helpers, they make headway while this thread is busy here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (UsableProcessors::count() > 1)
            while (done.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done_during_alongside = done.load();
        throw std::runtime_error("alongside failed");
    };
    EXPECT_THROW(SideBySide::run(
                     COUNT, 4, 8,
                     [&](std::size_t i) {
                         ++runs[i];
                         ++done;
                     },
                     alongside),
                 std::runtime_error);
    EXPECT_TRUE(alongside_on_caller);
    for (std::size_t i = 0; i < COUNT; ++i)
        EXPECT_EQ(runs[i].load(), 1) << "item " << i;
    if (UsableProcessors::count() > 1)
        EXPECT_GT(done_during_alongside, 0u);
    else
        EXPECT_EQ(done_during_alongside, 0u);
}
