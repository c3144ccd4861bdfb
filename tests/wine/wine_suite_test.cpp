// The installer against real Wine: real 64-bit NSIS installers and Windows programs, run in
// one Wine prefix that the whole run shares, through the harness as the page drives it and
// through the install session's runner. Slow (a fresh prefix alone takes ten seconds or
// more), so it carries the label "wine" and runs as a suite of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness_process.h"
#include "installer_exit_cases.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/wine/win32_helper.h"
#include "platform/wine/win32_helper_testing.h"
#include "platform/wine/wine_environment.h"
#include "platform/wine/wine_prefix_state.h"
#include "platform/wine/wine_runtime.h"
#include "service/task/task_service.h"
#include "test_support.h"
#include "wait_for_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Event;
using testing::EventStream;
using testing::HarnessProcess;
using testing::HttpAnswer;

// Everything of the run lives in one folder of the build tree: the prefix, the settings
// folder and the offline packages.
fs::path suite_root()
{
    return fs::current_path() / "wine-suite";
}
fs::path prefix_root()
{
    return suite_root() / "prefix";
}
fs::path app_data()
{
    return suite_root() / "appdata";
}

void set_environment(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

class SharedPrefix : public ::testing::Environment {
public:
    void SetUp() override
    {
        fs::remove_all(suite_root());
        fs::create_directories(app_data());
        set_environment("WINEPREFIX", prefix_root().string());
        set_environment("XDG_CONFIG_HOME", app_data().string());
        set_environment("WINEDEBUG", "-all");
        // No Mono or Gecko set-up dialogs in the prefix.
        set_environment("WINEDLLOVERRIDES", "mscoree,mshtml=");
        set_environment("VELK_WIN32_HELPER", VELK_WIN32_HELPER_PATH);
        set_environment("LANG", "en_US.UTF-8");
        ::unsetenv("LANGUAGE");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
    }

    void TearDown() override
    {
        platform::win32_helper::stop_shared_client();
        // Programs the tests left running end with the prefix's wineserver; then the
        // prefix (hundreds of megabytes) goes.
        std::string kill = "WINEPREFIX='" + prefix_root().string() + "' wineserver -k >/dev/null 2>&1";
        [[maybe_unused]] int ignored = std::system(kill.c_str());
        fs::remove_all(suite_root());
    }
};

const auto* const kSharedPrefix = ::testing::AddGlobalTestEnvironment(new SharedPrefix);

HttpAnswer ok(const std::string& body)
{
    return {200, body, "application/json"};
}
HttpAnswer rejected(const std::string& error)
{
    return {400, json(error).dump(), "application/json"};
}

std::string log_text()
{
    return testing::read_file(app_data() / "VELKLumora" / "log" / "app.log");
}

std::string windows(const fs::path& host)
{
    return platform::file_system::to_windows(host);
}

// The "tips" of each item update, in order, up to and including install_all_done (named
// "done") or install_error ("error: <text>").
std::vector<std::string> session_steps(const std::vector<Event>& events)
{
    std::vector<std::string> steps;
    for (const auto& event : events) {
        if (event.name == "install_item_update") {
            for (const auto& item : json::parse(event.data))
                steps.push_back(std::to_string(item["id"].get<int>()) + " " + item["tips"].get<std::string>());
        } else if (event.name == "install_all_done") {
            steps.push_back("done");
        } else if (event.name == "install_error") {
            steps.push_back("error: " + json::parse(event.data).get<std::string>());
        }
    }
    return steps;
}

bool session_ended(const std::vector<Event>& events)
{
    return !events.empty() && (events.back().name == "install_all_done" || events.back().name == "install_error");
}

// Events until the session has ended (installers under a loaded machine take a while).
std::vector<Event> wait_for_session_end(EventStream& events)
{
    std::vector<Event> received;
    for (std::size_t count = 1; count < 64; ++count) {
        received = events.wait_for(count, 600s);
        if (received.size() < count || session_ended(received))
            break;
    }
    return received;
}

class WineSuite : public ::testing::Test {
protected:
    // An offline package in a folder of its own: install.json and the installers, copied
    // from the built programs under the names the package gives them.
    fs::path write_media(const std::string& name, const json& softwares,
                         const std::vector<std::pair<std::string, fs::path>>& files)
    {
        fs::path media = suite_root() / name;
        fs::create_directories(media);
        testing::write_file(media / "install.json", json{{"version", "1.0"}, {"softwares", softwares}}.dump());
        for (const auto& [relative, source] : files) {
            fs::create_directories((media / relative).parent_path());
            fs::copy_file(source, media / relative, fs::copy_options::overwrite_existing);
        }
        return media;
    }

    std::unique_ptr<HarnessProcess> start_harness(const fs::path& media)
    {
        auto harness = std::make_unique<HarnessProcess>(
            std::vector<std::string>{"--exe-path", (media / "Setup.exe").string()}, media / "harness-output");
        EXPECT_FALSE(harness->base_url().empty()) << harness->standard_error();
        return harness;
    }

    // The prefix made by the platform layer when an earlier test has not made it.
    void ensure_prefix()
    {
        auto prepared = platform::process::prepare_windows_side(windows(VELK_EXIT_CODE_PROGRAM));
        ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    }
};

json software(int id, const std::string& name, const std::string& package)
{
    return {{"id", id}, {"name", name}, {"version", "1.0"}, {"package", package}, {"logo", "logo.png"}};
}

TEST_F(WineSuite, APrefixIsMadeOnFirstUseWhileTheItemIsPreparing)
{
    if (platform::wine_runtime::prefix_ready(prefix_root()))
        GTEST_SKIP() << "an earlier test has made the prefix";
    // The exit-code program reads "/LANG=en" as 0: an installer that succeeds at once.
    fs::path media = write_media("first-use", json::array({software(61, "Quince", "packages/quince.exe")}),
                                 {{"packages/quince.exe", VELK_EXIT_CODE_PROGRAM}});
    auto harness = start_harness(media);
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());
    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [61], "language": "en"})"), ok("null"));

    auto steps = session_steps(wait_for_session_end(events));
    EXPECT_EQ(steps, (std::vector<std::string>{"61 BACKEND.PREPARING", "61 BACKEND.PREPARING", "61 BACKEND.INSTALLING",
                                               "61 BACKEND.INSTALL_SUCCESS", "done"}));
    EXPECT_TRUE(platform::wine_runtime::prefix_ready(prefix_root()));
    std::string log = log_text();
    size_t creating = log.find("Creating the Wine prefix " + prefix_root().string() + " (first use)");
    ASSERT_NE(creating, std::string::npos) << log;
    EXPECT_LT(creating, log.find("run: ")) << log;
}

TEST_F(WineSuite, TwoNsisInstallersAreSeenAtOnceAndTheApplicationGetsItsExactCommandLine)
{
    ensure_prefix();
    // Another Windows program keeps the wineserver alive the whole time, so the hive files
    // lag behind the registry that the installers write.
    fs::path stop_file = prefix_root() / "drive_c" / "stop-staying";
    auto staying = platform::process::start_detached(windows(VELK_STAY_RUNNING_PROGRAM), {windows(stop_file)});
    ASSERT_TRUE(staying.has_value()) << staying.error().message();

    fs::path media = write_media(
        "nsis", json::array({software(221, "Lab", "packages/lab.exe"), software(3, "Spruce", "packages/spruce.exe")}),
        {{"packages/lab.exe", VELK_HKLM_INSTALLER}, {"packages/spruce.exe", VELK_HKCU_INSTALLER}});
    auto harness = start_harness(media);
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());
    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\VELK Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [221, 3], "language": "en"})"), ok("null"));

    auto received = wait_for_session_end(events);
    ASSERT_TRUE(session_ended(received)) << ::testing::PrintToString(received);
    EXPECT_EQ(session_steps(received).back(), "done") << log_text();
    // At once, not after the wineserver's next save.
    EXPECT_EQ(harness->invoke("get_softwares_install_status", R"({"ids": [221, 3]})"), ok(R"({"221":true,"3":true})"));

    // Both went where /D= said, blank and all, not into the installer's own default.
    fs::path target = prefix_root() / "drive_c" / "VELK Apps";
    EXPECT_TRUE(fs::exists(target / "app.exe"));
    EXPECT_FALSE(fs::exists(prefix_root() / "drive_c" / "Program Files" / "VELK Default"));

    EXPECT_EQ(harness->invoke("start_software", R"({"identity": 1, "token": "a b"})"), ok("null"));
    ASSERT_TRUE(testing::wait_for_file(target / "command-line.txt", 300s)) << log_text();
    EXPECT_EQ(testing::read_file(target / "command-line.txt"), R"("C:\VELK Apps\app.exe" "/token=a b")");

    testing::write_file(stop_file, "");
}

TEST_F(WineSuite, InstallerExitCodesArriveWhole)
{
    ensure_prefix();
    Guarded<models::InstallContext> context{models::InstallContext{}};
    for (const auto& test : testing::installer_exit_cases()) {
        SCOPED_TRACE(test.code);
        auto result = service::task_service::run_installer(windows(VELK_EXIT_CODE_PROGRAM), {test.code}, context);
        if (test.failure) {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message(), *test.failure);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().message();
        }
    }
    EXPECT_TRUE(context.lock()->running_installer_ids.empty());
}

TEST_F(WineSuite, ProgramsThisHostCannotRunFailWithWhatIsMissing)
{
    Guarded<models::InstallContext> context{models::InstallContext{}};
    std::string program = windows(VELK_EXIT_CODE_PROGRAM);
    {
        testing::TempDir no_programs;
        testing::ScopedEnv path("PATH", no_programs.path().string());
        auto result = service::task_service::run_installer(program, {"0"}, context);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), "Cannot run the Windows program " + program + ": wine is not installed.");
    }

    // The same program marked as 32-bit x86 in its PE header.
    fs::path thirty_two = suite_root() / "x86" / "setup32.exe";
    fs::create_directories(thirty_two.parent_path());
    fs::copy_file(VELK_EXIT_CODE_PROGRAM, thirty_two, fs::copy_options::overwrite_existing);
    {
        std::fstream file(thirty_two, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char offset[4] = {};
        file.seekg(0x3c);
        file.read(reinterpret_cast<char*>(offset), 4);
        file.seekp(static_cast<std::streamoff>(offset[0] | offset[1] << 8 | offset[2] << 16 | offset[3] << 24) + 4);
        file.write("\x4c\x01", 2);
    }
    ASSERT_EQ(platform::wine_runtime::pe_machine(thirty_two), platform::wine_runtime::kMachineI386);
    ASSERT_FALSE(platform::wine_runtime::can_run_32bit()) << "this test needs a host without 32-bit Wine";
    auto result = service::task_service::run_installer(windows(thirty_two), {"0"}, context);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(),
              "Cannot run the Windows program " + windows(thirty_two) +
                  ": it is a 32-bit program and this system cannot run 32-bit Windows programs (no 32-bit Wine).");
}

TEST_F(WineSuite, AnInstallPathOnADriveThePrefixDoesNotMapIsRefused)
{
    ensure_prefix();
    fs::path media = write_media("phantom", json::array({software(61, "Quince", "packages/quince.exe")}),
                                 {{"packages/quince.exe", VELK_EXIT_CODE_PROGRAM}});
    auto harness = start_harness(media);
    ASSERT_FALSE(harness->base_url().empty());
    for (const char* path : {"Q:\\\\VELK", "D:\\\\Apps"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(harness->invoke("set_install_path", std::string(R"({"path": ")") + path + "\"}"), ok("null"));
        EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [61], "language": "en"})"),
                  rejected("Path invalid"));
    }
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix_root() / "dosdevices" / "q:", error)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix_root() / "dosdevices" / "d:", error)));
    // The settings stay where they were.
    EXPECT_FALSE(fs::exists(prefix_root() / "drive_c" / "VELKLumora"));
}

TEST_F(WineSuite, PackagePathsResolveWithoutRegardToCase)
{
    ensure_prefix();
    fs::path media = write_media("case", json::array({software(61, "Quince", "Packages\\Quince.EXE")}),
                                 {{"packages/quince.exe", VELK_EXIT_CODE_PROGRAM}});
    auto harness = start_harness(media);
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());
    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Case Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [61], "language": "en"})"), ok("null"));
    auto steps = session_steps(wait_for_session_end(events));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "done") << log_text();
}

// The command lines of the live processes (zombies left out) whose command line holds text.
std::vector<std::string> processes_with(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat = testing::read_file(entry.path() / "stat");
        size_t state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0)
            continue;
        std::string command_line = testing::read_file(entry.path() / "cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (command_line.find(text) != std::string::npos)
            found.push_back(entry.path().filename().string() + ": " + command_line);
    }
    return found;
}

// The process ids of the Windows-side helpers that run now.
std::vector<int> helper_pids()
{
    std::vector<int> pids;
    for (const auto& line : processes_with("velk-win32-helper.exe"))
        pids.push_back(std::stoi(line.substr(0, line.find(':'))));
    return pids;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST_F(WineSuite, InstallersInFoldersOfAnyScriptInstallUnderAnyLocale)
{
    ensure_prefix();
    // The package of one in a Chinese folder, the other in a ZIP archive in a Greek and emoji
    // folder that extracts into a folder of its name.
    fs::path staging = suite_root() / "zip-staging";
    fs::create_directories(staging);
    fs::copy_file(VELK_HKCU_INSTALLER, staging / "setup.exe", fs::copy_options::overwrite_existing);
    std::string zip = "cd '" + staging.string() + "' && zip -q -X spruce.zip setup.exe";
    ASSERT_EQ(std::system(zip.c_str()), 0);

    struct Case {
        std::string locale;
        std::string folder;
    };
    // The C library's own locale, one this machine has not generated, and the Chinese user's.
    for (const auto& [locale, folder] :
         std::vector<Case>{{"C", "locale-c"}, {"zz_ZZ.UTF-8", "locale-missing"}, {"zh_CN.UTF-8", "locale-zh"}}) {
        SCOPED_TRACE(locale);
        if (locale == "zh_CN.UTF-8" && !platform::wine_environment::system_locales().exists(locale)) {
            ADD_FAILURE() << "zh_CN.UTF-8 is not generated on this machine (scripts/setup.sh generates it)";
            continue;
        }
        testing::ScopedEnv lang("LANG", locale);
        testing::ScopedEnv all("LC_ALL", std::nullopt);
        fs::path media = write_media(
            folder,
            json::array({software(221, "技工所", "技工所\\lab.exe"),
                         software(3, "Spruce 🦷", "Ελληνικά 🦷\\spruce.zip")}),
            {{"技工所/lab.exe", VELK_HKLM_INSTALLER}, {"Ελληνικά 🦷/spruce.zip", staging / "spruce.zip"}});
        auto harness = start_harness(media);
        ASSERT_FALSE(harness->base_url().empty());
        EventStream events(harness->base_url());
        std::string install_path = "C:\\VELK 牙科 " + folder;
        EXPECT_EQ(harness->invoke("set_install_path", json{{"path", install_path}}.dump()), ok("null"));
        EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [221, 3], "language": "zh"})"), ok("null"));
        auto steps = session_steps(wait_for_session_end(events));
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "done") << log_text();
        EXPECT_TRUE(fs::exists(platform::file_system::to_host(install_path + "\\app.exe"))) << install_path;
        EXPECT_TRUE(fs::exists(media / "Ελληνικά 🦷" / "Spruce 🦷" / "setup.exe"));
    }
}

TEST_F(WineSuite, ClosingDuringARealInstallEndsTheInstallerAndWhatItStarted)
{
    ensure_prefix();
    // The installer runs a program of its own and waits for it; neither ends by itself.
    fs::path media = write_media("closing", json::array({software(61, "Quince", "packages/slow-setup.exe")}),
                                 {{"packages/slow-setup.exe", VELK_SLOW_INSTALLER}});
    // The matches name the install folder and the package: no process of the test holds them.
    const std::string installer = "slow-setup.exe";
    const std::string child = "Closing Apps\\child.exe";
    // The harness's helper is the one to watch; this process may run one of its own.
    const auto own_helpers = helper_pids();
    auto harness_helper_gone = [&] {
        auto running = helper_pids();
        return std::all_of(running.begin(), running.end(), [&](int pid) {
            return std::find(own_helpers.begin(), own_helpers.end(), pid) != own_helpers.end();
        });
    };
    // Closed once the installer's own program runs, and while the Windows side is still
    // starting the installer (before its id is known).
    for (bool wait_for_child : {true, false}) {
        SCOPED_TRACE(wait_for_child ? "installer running" : "installer starting");
        auto harness = start_harness(media);
        ASSERT_FALSE(harness->base_url().empty());
        EventStream events(harness->base_url());
        EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Closing Apps"})"), ok("null"));
        EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [61], "language": "en"})"), ok("null"));
        if (wait_for_child)
            ASSERT_TRUE(wait_until([&] { return !processes_with(child).empty(); }, 300s)) << log_text();
        else
            ASSERT_TRUE(wait_until([] { return log_text().find("run: ") != std::string::npos; }, 300s));

        EXPECT_EQ(harness->post("/window/close", "").status, 200);
        EXPECT_EQ(harness->wait_for_exit(60s), 0);
        std::string log = log_text();
        if (wait_for_child) {
            std::smatch pids;
            EXPECT_TRUE(std::regex_search(log, pids, std::regex(R"(Clean pids: \[(\d+)\]\n[\s\S]*Ended pid: \1\n)")))
                << log;
        }
        // The helper ends with the harness, after any start it had under way.
        EXPECT_TRUE(wait_until(harness_helper_gone, 60s));
        bool gone = wait_until([&] { return processes_with(installer).empty() && processes_with(child).empty(); }, 30s);
        EXPECT_TRUE(gone) << ::testing::PrintToString(processes_with(installer))
                          << ::testing::PrintToString(processes_with(child)) << log;
        fs::remove(app_data() / "VELKLumora" / "log" / "app.log");
    }
}

// The prefixes of the repair tests, each of its own beside the shared one, so that a broken
// prefix never reaches the other tests.
fs::path repair_root()
{
    return suite_root() / "repair";
}

// Waits until no Windows program of the prefix runs any more and its wineserver has saved
// the registry and ended.
void wait_for_wine_to_end(const fs::path& prefix)
{
    std::string wait = "WINEPREFIX='" + prefix.string() + "' wineserver -w >/dev/null 2>&1";
    ASSERT_EQ(std::system(wait.c_str()), 0);
}

// Every file and folder under root with its size: what must stay as it was.
std::map<std::string, std::uintmax_t> contents_of(const fs::path& root)
{
    std::map<std::string, std::uintmax_t> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::error_code error;
        contents[entry.path().lexically_relative(root).string()] =
            entry.is_regular_file(error) && !entry.is_symlink(error) ? entry.file_size(error) : 0;
    }
    return contents;
}

class WineRepair : public WineSuite {
protected:
    struct Outcome {
        std::vector<std::string> steps;
        std::string log;
    };

    // The harness started with prefix as its Wine prefix, and its settings and log beside it.
    std::unique_ptr<HarnessProcess> start_harness_in(const fs::path& prefix)
    {
        testing::ScopedEnv prefix_variable("WINEPREFIX", prefix.string());
        testing::ScopedEnv settings("XDG_CONFIG_HOME", settings_of(prefix).string());
        fs::path media = write_media("repair-media", json::array({software(61, "Quince", "packages/quince.exe")}),
                                     {{"packages/quince.exe", VELK_EXIT_CODE_PROGRAM}});
        return start_harness(media);
    }

    static fs::path settings_of(const fs::path& prefix) { return prefix.string() + "-appdata"; }

    // Starts an install of a program that succeeds at once, into a folder outside the prefix.
    void start_install(HarnessProcess& harness, const fs::path& prefix)
    {
        std::string install_path = windows(prefix.string() + "-apps");
        EXPECT_EQ(harness.invoke("set_install_path", json{{"path", install_path}}.dump()), ok("null"));
        EXPECT_EQ(harness.invoke("start_install", R"({"installIds": [61], "language": "en"})"), ok("null"));
    }

    // One whole install session in prefix: its steps and the log it left.
    Outcome install_in(const fs::path& prefix)
    {
        auto harness = start_harness_in(prefix);
        if (harness->base_url().empty())
            return {};
        EventStream events(harness->base_url());
        start_install(*harness, prefix);
        auto steps = session_steps(wait_for_session_end(events));
        harness.reset();
        wait_for_wine_to_end(prefix);
        return {steps, testing::read_file(settings_of(prefix) / "VELKLumora" / "log" / "app.log")};
    }

    // A prefix that the product has made: the one the cut test made again, else a new one.
    fs::path made_prefix_of_ours()
    {
        fs::path cut = repair_root() / "cut";
        if (fs::exists(cut / platform::wine_prefix_state::kMadeMark))
            return cut;
        fs::path made = repair_root() / "made";
        if (!fs::exists(made / "system.reg")) {
            auto outcome = install_in(made);
            EXPECT_FALSE(outcome.steps.empty());
            EXPECT_EQ(outcome.steps.back(), "done") << outcome.log;
        }
        return made;
    }
};

const std::vector<std::string> kMadeAndInstalled = {"61 BACKEND.PREPARING", "61 BACKEND.PREPARING",
                                                    "61 BACKEND.INSTALLING", "61 BACKEND.INSTALL_SUCCESS", "done"};

TEST_F(WineRepair, APrefixWhoseCreationWasCutIsMadeAgainOnTheNextInstall)
{
    fs::path prefix = repair_root() / "cut";
    fs::path system32 = prefix / "drive_c" / "windows" / "system32";
    {
        // The product begins making the prefix; a logout ends it and every Wine process of
        // the prefix (whose wineserver saves its registry as it ends) while Wine fills the
        // system folder: it has written about a hundred of its files, kernel32.dll comes at
        // about 250.
        auto harness = start_harness_in(prefix);
        ASSERT_FALSE(harness->base_url().empty());
        start_install(*harness, prefix);
        auto filled = [&] {
            std::error_code error;
            fs::directory_iterator files(system32, error);
            return std::distance(files, fs::directory_iterator()) >= 100;
        };
        ASSERT_TRUE(wait_until(filled, 300s));
        harness.reset();
        std::string logout = "WINEPREFIX='" + prefix.string() + "' wineserver -k >/dev/null 2>&1";
        [[maybe_unused]] int ignored = std::system(logout.c_str());
        wait_for_wine_to_end(prefix);
    }
    ASSERT_FALSE(fs::exists(system32 / "kernel32.dll")) << "the cut came after the system folder was filled";
    ASSERT_TRUE(fs::exists(prefix / "system.reg")) << "the wineserver saved no registry as it ended";
    // What the session put into the prefix before making it (a download) is not the creation's.
    fs::path download = prefix / "drive_c" / "VELK" / "download" / "package.zip";
    testing::write_file(download, "downloaded");

    auto outcome = install_in(prefix);
    EXPECT_EQ(outcome.steps, kMadeAndInstalled) << outcome.log;
    EXPECT_NE(outcome.log.find("Making the Wine prefix " + prefix.string() + " again (its creation did not finish)"),
              std::string::npos)
        << outcome.log;
    EXPECT_EQ(testing::read_file(download), "downloaded");
    EXPECT_TRUE(fs::exists(system32 / "kernel32.dll"));
}

TEST_F(WineRepair, ADamagedPrefixIsMadeAgainWhenItIsOursAndLeftToTheUserWithWhatToDoWhenItIsTheirs)
{
    fs::path source = made_prefix_of_ours();
    ASSERT_TRUE(fs::exists(source / platform::wine_prefix_state::kMadeMark));
    wait_for_wine_to_end(source);

    const std::string garbage = "\x9c\x01 not a registry \xff\xfe";
    struct Case {
        std::string name;
        bool ours;  // false: the product's marks are removed, as in a prefix the user made
        std::function<void(const fs::path&)> damage;
        std::string failure;  // the session's error, with <prefix> for the prefix; empty: it succeeds
        std::string log;  // a line the log must hold, with <prefix>
    };
    auto garble_hive = [&](const fs::path& prefix) { testing::write_file(prefix / "system.reg", garbage); };
    auto remove_system_file = [](const std::string& name) {
        return [name](const fs::path& prefix) { fs::remove(prefix / "drive_c" / "windows" / "system32" / name); };
    };
    const std::vector<Case> cases = {
        {"ours-hive", true, garble_hive, "",
         "Making the Wine prefix <prefix> again (system.reg is not a Wine registry file)"},
        {"theirs-hive", false, garble_hive,
         "The Wine prefix <prefix> is damaged (system.reg is not a Wine registry file). Move its system.reg aside and "
         "run 'wineboot -u' with WINEPREFIX=<prefix>, or remove the folder to have it made again.",
         ""},
        {"theirs-kernel32", false, remove_system_file("kernel32.dll"),
         "The Wine prefix <prefix> is incomplete (no C:\\windows\\system32\\kernel32.dll). Delete its "
         ".update-timestamp and run 'wineboot -u' with WINEPREFIX=<prefix>, or remove the folder to have it made "
         "again.",
         ""},
        // A system file that the checks do not name, but the helper needs.
        {"theirs-advapi32", false, remove_system_file("advapi32.dll"), "",
         "The Windows helper did not answer; updating the Wine prefix <prefix> (wineboot -u)"},
        // Made by Wine whole, without a mark of ours: used as it is.
        {"theirs-whole", false, [](const fs::path&) {}, "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::path prefix = repair_root() / test.name;
        fs::remove_all(prefix);
        std::string copy = "cp -a '" + source.string() + "' '" + prefix.string() + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        if (!test.ours) {
            fs::remove(prefix / platform::wine_prefix_state::kStartedMark);
            fs::remove(prefix / platform::wine_prefix_state::kMadeMark);
        }
        fs::path user_file = prefix / "drive_c" / "users" / "Public" / "Documents" / "case.txt";
        testing::write_file(user_file, "a patient's case");
        test.damage(prefix);
        auto before = contents_of(prefix);
        auto with_prefix = [&](std::string text) {
            for (size_t at = text.find("<prefix>"); at != std::string::npos; at = text.find("<prefix>", at))
                text.replace(at, 8, prefix.string());
            return text;
        };

        auto outcome = install_in(prefix);
        ASSERT_FALSE(outcome.steps.empty());
        if (test.failure.empty()) {
            EXPECT_EQ(outcome.steps.back(), "done") << outcome.log;
        } else {
            EXPECT_EQ(outcome.steps.back(), "error: " + with_prefix(test.failure)) << outcome.log;
            EXPECT_EQ(contents_of(prefix), before) << "a prefix of the user's was changed";
        }
        if (!test.log.empty()) {
            EXPECT_NE(outcome.log.find(with_prefix(test.log)), std::string::npos) << outcome.log;
        } else {
            for (const char* work : {"Creating the Wine prefix", "Making the Wine prefix", "updating the Wine prefix"})
                EXPECT_EQ(outcome.log.find(work), std::string::npos) << outcome.log;
        }
        EXPECT_EQ(testing::read_file(user_file), "a patient's case");
        if (test.ours)  // its unreadable hive is kept beside the new one
            EXPECT_EQ(testing::read_file(prefix / "system.reg.damaged"), garbage);
        else
            EXPECT_FALSE(fs::exists(prefix / platform::wine_prefix_state::kStartedMark));
        fs::remove_all(prefix);
    }
}

TEST_F(WineSuite, NoTextOfAFolderBecomesASwitchOfAnInstallerThatSplitsLikeTheCRuntime)
{
    ensure_prefix();
    fs::path folder = prefix_root() / "drive_c" / "echo";
    fs::create_directories(folder);
    fs::copy_file(VELK_ARGUMENTS_ECHO_PROGRAM, folder / "setup.exe", fs::copy_options::overwrite_existing);
    std::string program = windows(folder / "setup.exe");
    Guarded<models::InstallContext> context{models::InstallContext{}};

    struct Case {
        std::int32_t id;
        std::string name;
        std::string install_path;
    };
    // The unquoted last "/D=" splits at its blanks for such a program; what follows a blank
    // is never a switch: quotes and the characters Windows forbids are refused before, and
    // every "/" of a name or path has become "\".
    for (const auto& test : std::vector<Case>{{221, "Lab", "C:\\VELK Apps"},
                                              {191, "Lab /LOG=x /S", "C:\\VELK Apps"},
                                              {183, "Lab/2025 /LOG", "C:/VELK Apps/技工所 🦷"}}) {
        SCOPED_TRACE(test.name);
        auto arguments = service::task_service::build_installer_args(test.id, test.name, test.install_path, "en");
        fs::remove(folder / "arguments.txt");
        auto result = service::task_service::run_installer(program, arguments, context);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        std::vector<std::string> switches;
        std::istringstream written(testing::read_file(folder / "arguments.txt"));
        for (std::string argument; std::getline(written, argument);) {
            if (argument.starts_with("/") || argument.starts_with("-"))
                switches.push_back(argument.substr(0, argument.find('=')));
        }
        std::vector<std::string> given;
        for (const auto& argument : arguments)
            given.push_back(argument.substr(0, argument.find('=')));
        EXPECT_EQ(switches, given);
    }

    // A NUL, or more than Windows takes, never reaches the Windows side cut short.
    for (const auto& [argument, reason] : std::vector<std::pair<std::string, std::string>>{
             {std::string("/D=C:\\VELK\0 /S", 15), "holds a NUL"},
             {"/LOG=" + std::string(40000, 'x'), "more than Windows takes"}}) {
        auto result = service::task_service::run_installer(program, {"/S", argument}, context);
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message().find(reason), std::string::npos) << result.error().message();
    }
}

TEST_F(WineSuite, AStoppedHelperHoldsNoCommandForLong)
{
    ensure_prefix();
    fs::path stop_file = prefix_root() / "drive_c" / "stop-staying-helper";
    auto staying = platform::process::start_detached(windows(VELK_STAY_RUNNING_PROGRAM), {windows(stop_file)});
    ASSERT_TRUE(staying.has_value()) << staying.error().message();
    fs::path media = write_media("stopped-helper", json::array({software(61, "Quince", "packages/quince.exe")}),
                                 {{"packages/quince.exe", VELK_EXIT_CODE_PROGRAM}});
    auto harness = start_harness(media);
    ASSERT_FALSE(harness->base_url().empty());
    // With a wineserver up, a status read starts the harness's helper.
    EXPECT_EQ(harness->invoke("get_softwares_install_status", R"({"ids": [61]})").status, 200);
    auto stopped = helper_pids();
    ASSERT_FALSE(stopped.empty());
    for (int pid : stopped)
        ::kill(pid, SIGSTOP);

    // More stuck reads than the command runtime starts with; a quick command still answers,
    // before any of them has given up on the helper.
    std::vector<std::future<HttpAnswer>> reads;
    for (int i = 0; i < 6; ++i)
        reads.push_back(std::async(
            std::launch::async, [&] { return harness->invoke("get_softwares_install_status", R"({"ids": [61]})"); }));
    std::this_thread::sleep_for(200ms);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(harness->invoke("get_language").status, 200);
    auto answered_after = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(answered_after, 1s) << "get_language waited behind the stuck reads";
    // The reads fall back to the hive files once the helper missed its deadline.
    for (auto& read : reads)
        EXPECT_EQ(read.get(), ok(R"({"61":false})"));

    for (int pid : stopped) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
    }
    testing::write_file(stop_file, "");
}

}  // namespace
}  // namespace velk
