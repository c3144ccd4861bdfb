/*
 * Checks what happens when code gives up through stop or an uncaught exception: the text, the
 * message box, the log record, and whether a thread or the process ends. The fixture marks the
 * test's own thread as the main one and records boxes instead of showing them. Worker threads stop
 * inside run_stoppable and are joined before results are read. Stops that end the process run as
 * death tests, in a child process.
 */
#include <thread>

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/stop.h"
#include "platform/message_box.h"
#include "test_support.h"
#include "utils/common.h"

namespace velk {
namespace {

TEST(FatalErrorText, KeepsWhatFollowsTheFirstColon)
{
    // Captured once, so the expected text and the calls below share the same line number.
    auto where = std::source_location::current();
    std::string location = std::string(", file: ") + where.file_name() + ", line: " + std::to_string(where.line());
    EXPECT_EQ(utils::common::fatal_error_text("Create main window failed", where),
              "Create main window failed" + location);
    EXPECT_EQ(utils::common::fatal_error_text("Setup error: Missing install.json. : extra", where),
              "Missing install.json. : extra" + location);
    // Only blanks follow the colon, so the text is empty and the location stands alone.
    EXPECT_EQ(utils::common::fatal_error_text("x:   ", where), location);
    EXPECT_EQ(std::string(where.file_name()), "tests/utils/fatal_error_test.cpp");
}

class FatalHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mark_main_thread();
        utils::common::install_fatal_error_handler();
        platform::set_message_box_presenter([this](std::string_view caption, std::string_view text) {
            // The presenter can run on a worker thread while the test thread reads the list.
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(std::string(caption) + "|" + std::string(text));
        });
    }
    // The presenter captures this, so it must go before the fixture is destroyed.
    void TearDown() override { platform::set_message_box_presenter(nullptr); }

    std::vector<std::string> boxes()
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

    testing::LogCapture log;
    std::mutex m_mutex;
    std::vector<std::string> m_boxes;
};

TEST_F(FatalHandlerTest, AStopOffTheMainThreadEndsOnlyThatThread)
{
    // Both flags start opposite to the expected result, so a worker that did nothing would fail
    // the test.
    bool reached_after_stop = false;
    bool completed = true;
    std::thread worker([&] {
        completed = run_stoppable([&] {
            stop("Failed to create config directory: Permission denied (os error 13)");
            reached_after_stop = true;
        });
    });
    worker.join();
    EXPECT_FALSE(completed);
    EXPECT_FALSE(reached_after_stop);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes()[0].starts_with(
        "Error|Permission denied (os error 13), file: tests/utils/fatal_error_test.cpp, line: "));
    EXPECT_TRUE(log.contains("ERROR velk_lumora_lib::utils::common - Error: Permission denied (os error 13), file: "));
}

TEST_F(FatalHandlerTest, AThreadThatStopsWhileHoldingALockPoisonsIt)
{
    Guarded<int> value{1};
    std::thread first([&] {
        run_stoppable([&] {
            auto locked = value.lock();
            *locked = 2;
            stop("broken invariant");
        });
    });
    // The first thread must be finished, so that the second meets a poisoned lock and not one
    // still held.
    first.join();
    bool second_completed = true;
    std::thread second([&] { second_completed = run_stoppable([&] { (void)value.lock(); }); });
    second.join();
    // Taking the poisoned lock is itself a stop, hence the second box.
    EXPECT_FALSE(second_completed);
    EXPECT_EQ(boxes().size(), 2u);
}

TEST(FatalHandlerDeathTest, AStopOnTheMainThreadEndsTheProcessAfterTheBox)
{
    // This style runs the test binary again for the child instead of continuing in a plain fork,
    // which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mark_main_thread();
            utils::common::install_fatal_error_handler();
            stop("Create main window failed");
        },
        ::testing::ExitedWithCode(kStopExitCode),
        "Error: Create main window failed, file: tests/utils/fatal_error_test.cpp");
    // An int carries no message, so the text is a fixed one. The exception leaves a thread without
    // run_stoppable, and the process ends although it is not the main thread.
    EXPECT_EXIT(
        {
            utils::common::install_fatal_error_handler();
            std::thread([] { throw 42; }).join();
        },
        ::testing::ExitedWithCode(kStopExitCode), "Error: Unknown panic");
}

}  // namespace
}  // namespace velk
