#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "merovan/utils/platform/usable_processors.h"

using namespace merovan;

// A thread confined to one processor is told one, and the whole mask again
// once it is free: helper threads are made only for processors it may use.
TEST(UsableProcessors, FollowsTheAffinityMask)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    ASSERT_EQ(UsableProcessors::count(), static_cast<std::size_t>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    std::size_t confined = 0;
    // On a thread of its own, so the test program's threads keep their mask.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            confined = UsableProcessors::count();
    }).join();
    EXPECT_EQ(confined, 1u);
}
