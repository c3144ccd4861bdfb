/*
 * Checks the log line pattern, the built-in configuration, the daily roller and the log that
 * startup sets up. The roller tests hand the sink a clock they control, move it between records,
 * and then compare the files left on disk. Logging is state shared by the whole process: install()
 * or start_core() puts sinks in place, targets write through them, and reset() takes them down
 * before the files are read. A test that installs sinks must therefore also reset them, or its
 * records would carry over into the next one.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include "app/startup.h"
#include "test_support.h"
#include "utils/log_config.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;

// Takes calendar values as people write them and shifts them to what std::tm counts: 2026, 3, 9
// becomes tm_year 126, tm_mon 2, tm_mday 9. Seconds stay 0. The -1 lets mktime work out whether
// daylight saving time applies on that date, since a fixed value could move the result by an hour.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

TEST(LogPattern, LinesHaveDateLevelTargetAndMessage)
{
    auto formatter = log::make_formatter("{d(%Y-%m-%d %H:%M:%S)} {l} {t} - {m}{n}");
    ASSERT_TRUE(formatter.has_value());
    // The "100%" in the text shows that a percent sign in a message is copied as it is, although
    // the date part of the pattern uses percent codes.
    spdlog::details::log_msg message("velk_lumora_lib::utils::setup", spdlog::level::warn, "Load 100% done");
    // A fixed time replaces the one taken at construction, so the whole line can be compared.
    message.time = local_time(2026, 3, 9, 7, 5) + std::chrono::seconds(4);
    spdlog::memory_buf_t out;
    formatter.value()->format(message, out);
    EXPECT_EQ(std::string(out.data(), out.size()),
              "2026-03-09 07:05:04 WARN velk_lumora_lib::utils::setup - Load 100% done\n");

    EXPECT_TRUE(log::make_formatter("{x}").is_error());
}

TEST(LogConfiguration, BuiltinTextDescribesConsoleAndDailyRoller)
{
    auto parsed = log::parse_configuration(log::builtin_configuration());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    const auto& config = parsed.value();
    EXPECT_EQ(config.root_level, log::Level::Info);
    EXPECT_EQ(config.root_appenders, (std::vector<std::string>{"stdout", "daily"}));
    ASSERT_EQ(config.appenders.size(), 2u);
    const auto& daily = config.appenders[1];
    EXPECT_EQ(daily.kind, "rolling_file");
    // Parsing leaves {LOG_PATH} in place, and the bare {} in the roller pattern stands where the
    // file number goes.
    EXPECT_EQ(daily.path, "{LOG_PATH}/app.log");
    EXPECT_EQ(daily.roller_pattern, "{LOG_PATH}/app.log.{}");
    EXPECT_EQ(daily.pattern, "{d(%Y-%m-%d %H:%M:%S)} {l} {t} - {m}{n}");
    EXPECT_EQ(daily.roller_base, 1);
    EXPECT_EQ(daily.roller_count, 7);

    // The first text is broken syntax. The second is well formed but has no appenders, and must be
    // refused too.
    EXPECT_TRUE(log::parse_configuration("appenders: [").is_error());
    EXPECT_TRUE(log::parse_configuration("root: {level: info}").is_error());
}

// Nine days of records cross eight midnights, and each crossing moves every file up by one number.
// At the end day 9 is in app.log, day 8 in app.log.1 and day 2 in app.log.7, while day 1 has been
// pushed past the count of 7 and is gone.
TEST(DailyRoller, EightDaysKeepAtMostTheLiveFileAndSevenRolled)
{
    testing::TestPrefix prefix;
    fs::path dir = prefix.drive_c();
    const std::string log_folder = prefix.windows(dir / "Log");
    auto now = local_time(2026, 1, 1, 9, 0);
    // The lambda holds now by reference, so each assignment below moves the sink's clock. The
    // variable must outlive every record written through the sink.
    auto sink =
        log::DailyRollerSink::create(log_folder + "\\app.log", log_folder + "\\app.log.{}", 1, 7, [&] { return now; });
    ASSERT_TRUE(sink.has_value());
    sink.value()->set_formatter(log::make_formatter("{m}{n}").release_value());
    log::install({sink.value()}, log::Level::Info);

    constexpr log::Target target{"velk_lumora_lib::utils"};
    for (int day = 1; day <= 9; ++day) {
        now = local_time(2026, 1, day, 9, 0);
        target.info("day {} morning", day);
        now = local_time(2026, 1, day, 23, 59);
        target.info("day {} night", day);
        target.debug("dropped below the root level");
    }
    // No record after the last midnight: nothing rolls until one is written.
    now = local_time(2026, 1, 10, 0, 30);
    log::reset();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "Log"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app.log", "app.log.1", "app.log.2", "app.log.3", "app.log.4",
                                               "app.log.5", "app.log.6", "app.log.7"}));
    EXPECT_EQ(testing::read_file(dir / "Log" / "app.log"), "day 9 morning\nday 9 night\n");
    EXPECT_EQ(testing::read_file(dir / "Log" / "app.log.1"), "day 8 morning\nday 8 night\n");
    EXPECT_EQ(testing::read_file(dir / "Log" / "app.log.7"), "day 2 morning\nday 2 night\n");
}

TEST(DailyRoller, RollsAtTheFirstRecordAfterMidnightEvenAfterDaysOfSilence)
{
    testing::TestPrefix prefix;
    fs::path dir = prefix.drive_c() / "Logs";
    fs::create_directories(dir);
    testing::write_file(dir / "app.log", "from an earlier run\n");
    auto now = local_time(2026, 5, 1, 12, 0);
    // The folder is found in other case, and the earlier run's records are kept.
    // The drive's root on Linux ("C:\\"), a folder on Windows.
    std::string drive = prefix.windows(prefix.drive_c());
    if (!drive.ends_with('\\'))
        drive += '\\';
    auto sink = log::DailyRollerSink::create(drive + "LOGS\\app.log", drive + "logs\\app.log.{}", 1, 7, [&] {
                    return now;
                }).release_value();
    sink->set_formatter(log::make_formatter("{m}{n}").release_value());
    log::install({sink}, log::Level::Info);
    constexpr log::Target target{"t"};
    target.info("first");
    now = local_time(2026, 5, 4, 8, 0);
    target.info("three days later");
    target.info("same day");
    log::reset();
    EXPECT_EQ(testing::read_file(dir / "app.log.1"), "from an earlier run\nfirst\n");
    EXPECT_EQ(testing::read_file(dir / "app.log"), "three days later\nsame day\n");
    EXPECT_FALSE(fs::exists(dir / "app.log.2"));
}

TEST(StartCore, WritesTheDailyLogUnderTheAppDataFolder)
{
    testing::TestPrefix prefix;
    app::start_core();
    constexpr log::Target target{"velk_lumora_lib::utils::setup"};
    target.info("Init config");
    target.debug("not written");
    log::reset();
    std::string text = testing::read_file(prefix.app_data() / "VELKLumora" / "log" / "app.log");
    // The search starts at the space before the level because the date in front of it changes with
    // each run.
    EXPECT_NE(text.find(" INFO velk_lumora_lib::utils::setup - Init config\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST(StartCoreDeathTest, MissingAppDataStopsBeforeLoggingWithoutCreatingFolders)
{
    // This style starts the test program anew for the child instead of continuing from a fork, so
    // the child runs this test from its beginning, setup included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TestPrefix prefix;
    testing::TempDir home;
    testing::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::ScopedEnv no_app_data("APPDATA", std::nullopt);
    // Where gtest has no POSIX expressions (Windows) it has its own simple ones, without brackets.
#if GTEST_USES_SIMPLE_RE
    const char* line_number = "\\d+";
#else
    // The pattern accepts whatever line number is printed, so edits to startup.cpp do not break
    // the test.
    const char* line_number = "[0-9]+";
#endif
    EXPECT_EXIT(app::start_core(), ::testing::ExitedWithCode(kStopExitCode),
                std::string("Error: environment variable not found, file: src/app/startup.cpp, line: ") + line_number);
    EXPECT_TRUE(fs::is_empty(prefix.app_data()));
    EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace velk
