#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "merovan/utils/base/worker_registry.h"

using merovan::WorkerRegistry;
using namespace std::chrono_literals;

// The updater ends the program 3 s after it asked it to close; the exit's
// wait for a worker stuck in a slow call must end well before that, so the
// program still closes its log and leaves on its own. The wait is bounded by
// its own figure (a worker that never ends does not hold it), and that
// figure leaves the rest of the exit a second and a half of the grace.
TEST(WorkerRegistry, TheExitWaitsForAStuckWorkerWellBelowTheUpdatersGrace)
{
    constexpr auto updater_grace = 3s;
    static_assert(WorkerRegistry::EXIT_JOIN_BOUND + 1500ms <= updater_grace);
    WorkerRegistry registry;
    auto release = std::make_shared<std::atomic<bool>>(false);
    registry.start("stuck", [release](std::stop_token) {
        while (!*release)  // ignores its stop request, as a blocked network call does
            std::this_thread::sleep_for(5ms);
    });
    registry.start("polite", [](std::stop_token stop) { WorkerRegistry::sleep_for(stop, 60s); });

    const auto start = std::chrono::steady_clock::now();
    const auto left = registry.stop_and_join(WorkerRegistry::EXIT_JOIN_BOUND);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(left, std::vector<std::string>{"stuck"});  // the polite one woke and ended
    EXPECT_GE(waited, WorkerRegistry::EXIT_JOIN_BOUND);
    *release = true;
}
