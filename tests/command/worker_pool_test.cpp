/*
 * Checks that a pool adds workers while the existing ones are blocked, but not beyond its limit,
 * and that a task still waiting runs before the pool is gone. One promise holds the blocking tasks
 * back and another reports that the quick task ran.
 */
#include "command/worker_pool.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace velk::command {
namespace {

using namespace std::chrono_literals;

// Posts count tasks that wait until released.
void post_blocked(WorkerPool& pool, std::shared_future<void> released, int count)
{
    // Each task copies the shared future, so it does not depend on this function's parameter.
    for (int i = 0; i < count; ++i)
        pool.post([released] { released.wait(); });
}

TEST(WorkerPool, GrowsSoThatAQuickTaskDoesNotWaitBehindBlockedOnesUpToItsLimit)
{
    struct Case {
        std::size_t start, limit;
        int blocked;
        bool quick_runs_while_blocked;
    };
    // With limit 4, three blocked tasks leave room for the quick one; with limit 2, two blocked
    // tasks take every worker.
    for (const auto& test : std::vector<Case>{{1, 4, 3, true}, {2, 2, 2, false}}) {
        SCOPED_TRACE(test.limit);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> quick;
        auto quick_done = quick.get_future();
        {
            WorkerPool pool(test.start, test.limit);
            post_blocked(pool, released, test.blocked);
            pool.post([&] { quick.set_value(); });
            if (test.quick_runs_while_blocked)
                EXPECT_EQ(quick_done.wait_for(30s), std::future_status::ready);
            else
                EXPECT_EQ(quick_done.wait_for(200ms), std::future_status::timeout);
            // Must come before the closing brace destroys the pool, since blocked tasks could not
            // finish otherwise. The check after the brace then expects the quick task to be done
            // without further waiting.
            release.set_value();
        }
        EXPECT_EQ(quick_done.wait_for(0s), std::future_status::ready);
    }
}

}  // namespace
}  // namespace velk::command
