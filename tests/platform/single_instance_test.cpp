#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "test_support.h"

namespace velk {
namespace {

// A name of this test process alone: on Windows the guard's objects are the whole session's,
// where another run of the tests may hold its own.
std::string guard_name()
{
#ifdef _WIN32
    return "velk-test-" + std::to_string(::GetCurrentProcessId());
#else
    return "velk-test-" + std::to_string(::getpid());
#endif
}

TEST(SingleInstanceGuard, ALaterStartNotifiesTheFirstAndIsToldToExit)
{
    testing::TempDir runtime;
    testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    const std::string name = guard_name();
    std::atomic<int> second_starts = 0;
    auto primary = platform::SingleInstanceGuard::acquire(name, [&] { ++second_starts; });
    ASSERT_TRUE(primary.has_value()) << primary.error().message();
    EXPECT_EQ(primary.value()->role(), platform::SingleInstanceGuard::Role::Primary);

    for (int start = 1; start <= 2; ++start) {
        auto later = platform::SingleInstanceGuard::acquire(name, [] { FAIL() << "only the primary listens"; });
        ASSERT_TRUE(later.has_value()) << later.error().message();
        EXPECT_EQ(later.value()->role(), platform::SingleInstanceGuard::Role::Secondary);
        for (int wait = 0; wait < 200 && second_starts < start; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(second_starts, start);
    }

#ifndef _WIN32
    // The socket is the user's alone (on Windows the objects live in the user's session).
    struct stat info { };
    ASSERT_EQ(::stat((runtime.path() / (name + ".sock")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
#endif

    // Once the first instance is gone, the next start becomes the primary.
    primary.value().reset();
    auto next = platform::SingleInstanceGuard::acquire(name, [] {});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next.value()->role(), platform::SingleInstanceGuard::Role::Primary);
}

}  // namespace
}  // namespace velk
