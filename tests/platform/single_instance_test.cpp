/*
 * Starts several instances under one name within a single process and checks who becomes primary,
 * who is told to exit and what the primary hears of it. The runtime directory is pointed at a
 * temporary folder first, so the socket lands there and the test cannot meet a running instance of
 * the user's.
 */
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "test_support.h"

namespace velk {
namespace {

TEST(SingleInstanceGuard, ALaterStartNotifiesTheFirstAndIsToldToExit)
{
    testing::TempDir runtime;
    testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    std::atomic<int> second_starts = 0;
    auto primary = platform::SingleInstanceGuard::acquire("velk-test", [&] { ++second_starts; });
    ASSERT_TRUE(primary.has_value()) << primary.error().message();
    EXPECT_EQ(primary.value()->role(), platform::SingleInstanceGuard::Role::Primary);

    for (int start = 1; start <= 2; ++start) {
        auto later = platform::SingleInstanceGuard::acquire("velk-test", [] { FAIL() << "only the primary listens"; });
        ASSERT_TRUE(later.has_value()) << later.error().message();
        EXPECT_EQ(later.value()->role(), platform::SingleInstanceGuard::Role::Secondary);
        // The notification may arrive after acquire has returned, so this polls for up to 200
        // times 5 ms, one second, before the count is checked.
        for (int wait = 0; wait < 200 && second_starts < start; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(second_starts, start);
    }

    // The socket is the user's alone.
    struct stat info { };
    ASSERT_EQ(::stat((runtime.path() / "velk-test.sock").c_str(), &info), 0);
    // The mask 0077 covers all group and other permission bits.
    EXPECT_EQ(info.st_mode & 0077, 0u);

    // Once the first instance is gone, the next start becomes the primary.
    primary.value().reset();
    auto next = platform::SingleInstanceGuard::acquire("velk-test", [] {});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next.value()->role(), platform::SingleInstanceGuard::Role::Primary);
}

}  // namespace
}  // namespace velk
