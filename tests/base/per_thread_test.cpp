/*
 * Checks that per_thread gives a thread one object of its own and destroys it, contents intact,
 * before a join on that thread returns. Tracked counts its constructions and destructions in two
 * global counters, which the first test reads only after joining its threads.
 */
#include "base/per_thread.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velk {
namespace {

std::atomic<int> g_alive{0};
std::atomic<int> g_destroyed_with_data{0};

// Holds heap memory, as the extraction's buffers do: a destructor that ran on freed storage
// would find its vector gone.
struct Tracked {
    Tracked() { ++g_alive; }
    ~Tracked()
    {
        if (data.size() == 4096 && data.front() == 7)
            ++g_destroyed_with_data;
        --g_alive;
    }
    std::vector<int> data = std::vector<int>(4096, 7);
};

TEST(PerThread, EachThreadHasItsOwnObjectDestroyedWhenTheThreadEnds)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([] {
                Tracked& first = per_thread<Tracked>();
                EXPECT_EQ(&first, &per_thread<Tracked>());
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(g_alive.load(), 0) << "round " << round;
    }
    // 8 threads in 20 rounds must give exactly 160 destructions that still saw the vector's 4096
    // elements.
    EXPECT_EQ(g_destroyed_with_data.load(), kThreads * kRounds);
}

TEST(PerThread, TwoThreadsAliveAtOnceHoldTwoObjects)
{
    std::atomic<int> arrived{0};
    const Tracked* objects[2] = {};
    auto body = [&](int i) {
        objects[i] = &per_thread<Tracked>();
        ++arrived;
        // Holds both threads until each has its object. If one ended first, its storage could be
        // reused and two separate objects could show the same address.
        while (arrived.load() < 2)
            std::this_thread::yield();
    };
    std::thread a(body, 0);
    std::thread b(body, 1);
    a.join();
    b.join();
    EXPECT_NE(objects[0], objects[1]);
}

}  // namespace
}  // namespace velk
