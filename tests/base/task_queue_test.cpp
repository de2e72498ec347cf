#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "merovan/utils/base/task_queue.h"
#include "tests/support/log_capture.h"

using merovan::TaskQueue;
using namespace std::chrono_literals;

TEST(TaskQueue, RunsEveryJobInOrderOnOneWorkerAndDrainsOnFinish)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        TaskQueue queue(3);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(queue.push([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
    }  // the destructor runs what is queued
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(TaskQueue, AFullQueueHoldsTheProducerBackUntilAJobStarts)
{
    TaskQueue queue(2);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    ASSERT_TRUE(queue.push([gate, &ran] {
        gate.wait();
        ++ran;
    }));
    // Wait until the first job runs, so the next two fill the queue.
    while (queue.pending() != 0)
        std::this_thread::yield();
    ASSERT_TRUE(queue.push([&ran] { ++ran; }));
    ASSERT_TRUE(queue.push([&ran] { ++ran; }));
    EXPECT_EQ(queue.pending(), 2u);

    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        queue.push([&ran] { ++ran; });
        pushed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed);  // held back: two jobs wait already
    release.set_value();
    producer.join();
    EXPECT_TRUE(pushed);
    queue.wait_idle();
    EXPECT_EQ(ran, 4);
}

TEST(TaskQueue, AFailingJobIsLoggedAndTheNextRunsAndAClosedQueueTakesNoJob)
{
    merovan::test::LogCapture log;
    TaskQueue queue(4, "pdf copies");
    std::atomic<int> ran{0};
    queue.push([] { throw std::runtime_error("disk full"); });
    queue.push([&ran] { ++ran; });
    queue.wait_idle();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(log.count(QtWarningMsg, "\"pdf copies\" job failed: disk full"), 1u);

    queue.finish();
    EXPECT_FALSE(queue.push([&ran] { ++ran; }));
    EXPECT_EQ(ran, 1);

    // Cancelling drops the jobs not started yet.
    TaskQueue cancelled(8);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    cancelled.push([gate] { gate.wait(); });
    while (cancelled.pending() != 0)
        std::this_thread::yield();
    for (int i = 0; i < 5; ++i)
        cancelled.push([&ran] { ++ran; });
    std::thread canceller([&] { cancelled.cancel(); });
    while (cancelled.pending() != 0)
        std::this_thread::yield();
    release.set_value();
    canceller.join();
    EXPECT_EQ(ran, 1);
}

#ifdef __linux__
// A background worker gives way to the threads it serves, and only it: the
// producer and a normal queue's worker keep the process's priority.
TEST(TaskQueue, ABackgroundWorkerAloneRunsBelowTheProcess)
{
    const auto nice_of_this_thread = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
    const int before = nice_of_this_thread();
    int background = before, normal = before;
    {
        TaskQueue low(1, "background", TaskQueue::Priority::Background);
        TaskQueue plain(1, "normal");
        ASSERT_TRUE(low.push([&] { background = nice_of_this_thread(); }));
        ASSERT_TRUE(plain.push([&] { normal = nice_of_this_thread(); }));
    }
    EXPECT_GT(background, before);
    EXPECT_EQ(normal, before);
    EXPECT_EQ(nice_of_this_thread(), before);
}
#endif
