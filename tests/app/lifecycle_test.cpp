#include <gtest/gtest.h>

#include "app/harness_options.h"
#include "app/lifecycle.h"
#include "base/state_registry_testing.h"
#include "models/app_config.h"
#include "models/install_config.h"
#include "models/install_context.h"
#include "platform/file_system.h"
#include "platform/system_info.h"
#include "test_support.h"

namespace velk {
namespace {

// Log lines are compared whole, so a changed level or target fails the test just as changed text
// does.
constexpr const char* kShell = "INFO velk_lumora_lib - ";

TEST(WindowDestroyed, LogsAndEndsTheRunningInstallers)
{
    struct Case {
        std::vector<std::uint32_t> running;
        std::string listed;
    };
    // The last row is deliberately unsorted and holds the largest 32-bit value: ids must be listed
    // in stored order and printed unsigned, so 4294967295 must not come out as -1.
    for (const Case& c :
         std::vector<Case>{{{}, "[]"}, {{4242}, "[4242]"}, {{12, 4294967295u, 7}, "[12, 4294967295, 7]"}}) {
        StateRegistry state;
        state.manage(models::InstallContext{{}, {}, c.running, std::nullopt, true});
        testing::LogCapture log;
        app::handle_window_destroyed(state);
        // Ids that are no children of this process (none here) end nothing; the harness test
        // ends a real installer.
        std::vector<std::string> expected = {std::string(kShell) + "Destroy...",
                                             std::string(kShell) + "Clean pids: " + c.listed};
        // One line per id, in list order: {4242} gives four lines in all, and an empty list gives
        // three, with nothing between the list and the closing line.
        for (std::uint32_t pid : c.running)
            expected.push_back(std::string(kShell) + "Ended pid: " + std::to_string(pid));
        expected.push_back(std::string(kShell) + "Destroyed");
        EXPECT_EQ(log.lines(), expected);
        // The lock was released and nothing was cleared.
        EXPECT_EQ(state.find<models::InstallContext>()->lock()->running_installer_ids, c.running);
    }
}

// A shell whose main window may be missing or refuse to show.
class FakeShell final : public app::Shell {
public:
    FakeShell(bool has_main, std::optional<std::string> show_error)
        : m_has_main(has_main)
        , m_show_error(show_error)
    {
    }
    bool has_window(std::string_view label) override { return m_has_main && label == "main"; }
    Result<void> show_window(std::string_view label) override
    {
        // A refusal returns before the label is recorded, so `shown` holds only the windows that
        // were really shown.
        if (m_show_error)
            return Error(*m_show_error);
        shown.emplace_back(label);
        return {};
    }
    void focus_window(std::string_view) override { }
    void minimize_window(std::string_view) override { }
    void close_window(std::string_view) override { }
    void start_dragging(std::string_view) override { }
    void pick_folder(std::string_view, const std::optional<std::string>&, FolderChosen done) override
    {
        // Answers at once, within the call, with no folder chosen.
        done(std::nullopt);
    }
    bool open_devtools(std::string_view) override { return false; }

    std::vector<std::string> shown;

private:
    bool m_has_main;
    std::optional<std::string> m_show_error;
};

TEST(SetupStep, RegistersTheStateThenShowsTheMainWindowOrStops)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "work" / "install.json", R"({"softwares": [{"id": 221}]})");
    platform::system_info::set_executable_path_override(
        platform::file_system::to_windows(prefix.drive_c() / "work" / "Setup.exe"));

    StateRegistry state;
    FakeShell shell(true, std::nullopt);
    app::run_setup_step(state, shell);
    EXPECT_EQ(shell.shown, std::vector<std::string>{"main"});
    EXPECT_EQ(StateRegistrySeam::registration_order(state),
              (std::vector<std::string>{typeid(models::InstallConfig).name(), typeid(models::InstallContext).name(),
                                        typeid(models::AppConfig).name()}));

    EXPECT_EXIT(
        {
            StateRegistry fresh;
            FakeShell windowless(false, std::nullopt);
            app::run_setup_step(fresh, windowless);
        },
        ::testing::ExitedWithCode(kStopExitCode), "Create main window failed");
    EXPECT_EXIT(
        {
            StateRegistry fresh;
            FakeShell refusing(true, "Gdk: the display is gone");
            app::run_setup_step(fresh, refusing);
        },
        ::testing::ExitedWithCode(kStopExitCode), "Show main window failed: Gdk: the display is gone");

    std::filesystem::remove(prefix.drive_c() / "work" / "install.json");
    EXPECT_EXIT(
        {
            StateRegistry fresh;
            FakeShell shown(true, std::nullopt);
            app::run_setup_step(fresh, shown);
        },
        ::testing::ExitedWithCode(kStopExitCode), "Missing install.json.");
    platform::system_info::set_executable_path_override(std::nullopt);
}

TEST(HarnessOptions, ParsesEveryOptionAndRejectsOthers)
{
    auto parsed = app::parse_harness_options({"--port", "8123", "--exe-path", "C:\\pkg\\Setup@p221.exe", "--cloud-base",
                                              "http://127.0.0.1:9/api", "--ui-dir", "ui/dist", "--open"});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed.value().port, 8123);
    EXPECT_EQ(parsed.value().exe_path, "C:\\pkg\\Setup@p221.exe");
    EXPECT_EQ(parsed.value().cloud_base, "http://127.0.0.1:9/api");
    EXPECT_EQ(parsed.value().ui_dir, "ui/dist");
    EXPECT_TRUE(parsed.value().open);

    auto defaults = app::parse_harness_options({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults.value().port, 0);
    // The optionals are tested for presence, not content: one holding an empty string would count
    // as set and fail here.
    EXPECT_FALSE(defaults.value().exe_path || defaults.value().cloud_base || defaults.value().ui_dir ||
                 defaults.value().open);

    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // 70000 is a number but above 65535, and 80x starts with digits but must be consumed whole. An
    // option that comes last has no value to take.
    for (const Case& c :
         std::vector<Case>{{{"--port"}, "option --port needs a value"},
                           {{"--port", "70000"}, "option --port needs a port number from 0 to 65535, not 70000"},
                           {{"--port", "80x"}, "option --port needs a port number from 0 to 65535, not 80x"},
                           {{"--verbose"}, "unknown option --verbose"},
                           {{"--exe-path"}, "option --exe-path needs a value"}}) {
        auto result = app::parse_harness_options(c.arguments);
        ASSERT_TRUE(result.is_error()) << c.error;
        EXPECT_EQ(result.error().message(), c.error);
    }
}

TEST(HarnessOptions, ExecutablePathsBecomeWindowsForm)
{
    testing::TestPrefix prefix;
    EXPECT_EQ(app::executable_path_in_windows_form("D:\\media\\Setup.exe"), "D:\\media\\Setup.exe");
    EXPECT_EQ(app::executable_path_in_windows_form("c:/media/Setup.exe"), "c:/media/Setup.exe");
    std::string host = (prefix.drive_c() / "pkg" / "Setup@p221.exe").string();
#ifdef _WIN32
    // A host path on Windows is already the path the program runs under.
    EXPECT_EQ(app::executable_path_in_windows_form(host), host);
#else
    EXPECT_EQ(app::executable_path_in_windows_form(host), "C:\\pkg\\Setup@p221.exe");
    EXPECT_EQ(app::executable_path_in_windows_form("/srv/media dir/Setup.exe"), "Z:\\srv\\media dir\\Setup.exe");
#endif
}

}  // namespace
}  // namespace velk
