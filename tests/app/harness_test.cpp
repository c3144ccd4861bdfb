// The harness executable driven over HTTP, as the browser tests and outside tests drive
// it: one process per test with its own Wine prefix, settings folder and work folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../command/command_fakes.h"
#ifdef _WIN32
#include <windows.h>
#endif

#include "harness_process.h"
#include "launch_recorder.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "test_support.h"
#include "under_wine.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Event;
using testing::EventStream;
using testing::HarnessProcess;
using testing::HttpAnswer;
using testing::RawConnection;
using testing::RegistryHive;
using testing::StandardOutput;
using testing::status_of;

// Four applications: 3 and 191 get installed by the tests that need them.
const char* const kInstallJson = R"({
  "version": "2026.1",
  "softwares": [
    {"id": 3, "name": "Spruce", "version": "3.0", "package": "packages/spruce.exe", "logo": "logos/spruce.png",
     "introduce": {"en": "Scanning"}},
    {"id": 191, "name": "Clinic", "version": "19.1", "package": "packages/clinic.exe", "logo": "logos/clinic.png",
     "introduce": {"en": "Clinic", "zh": "\u8bca\u6240"}},
    {"id": 221, "name": "Lab", "version": "22.1", "package": "packages/lab.exe", "logo": "logo dir/lab.png",
     "introduce": {"en": "Laboratory"}},
    {"id": 61, "name": "Quince", "version": "6.1", "package": "packages/quince.exe", "logo": "logos/quince.png"}
  ]
})";

// The expected answer of a successful command. Tests compare the body as text, so key order and
// blanks count too.
HttpAnswer ok(const std::string& body)
{
    return {200, body, "application/json"};
}

// One request over a fresh connection, exactly as written; the whole answer as text.
std::string exchange(int port, const std::string& request)
{
    RawConnection connection(port);
    if (!connection.connected())
        return "";
    // The result is not checked, because the harness may refuse and close before it has taken
    // everything; the answer read next is what counts.
    connection.send(request);
    return connection.receive_all();
}

// The headers must each end with their own line break. "Connection: close" makes the harness hang
// up after its answer, which is what ends receive_all() in exchange() before its time limit.
std::string post_text(const std::string& path, const std::string& headers, const std::string& body = "{}")
{
    return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}
// A failed command answers 400 with its message as a JSON string, so dump() adds the quotes and
// escapes those inside the message.
HttpAnswer rejected(const std::string& error)
{
    return {400, json(error).dump(), "application/json"};
}

// A program of the build; a Windows build made under Wine knows it by its host path, which
// drive Z: reaches.
fs::path built_program(const std::string& path)
{
#ifdef _WIN32
    if (path.starts_with('/'))
        return fs::path("Z:" + path).make_preferred();
#endif
    return path;
}

// The Windows form of a host path as a browser writes it in an address: "/" between names.
std::string address_form(const fs::path& host)
{
    std::string text = platform::file_system::to_windows(host);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

class HarnessTest : public ::testing::Test {
protected:
    fs::path work() const { return prefix.drive_c() / "work"; }
    // Where the harness keeps its settings and log: the test's application-data folder.
    fs::path settings() const { return prefix.app_data() / "VELKLumora"; }
    fs::path config_file() const { return settings() / "config.json"; }
    std::string log_text() const { return testing::read_file(settings() / "log" / "app.log"); }

    // Passes --exe-path first, then the test's own options. The name matters even though no such
    // file is written: the harness reads product ids from it.
    std::unique_ptr<HarnessProcess> start(const std::string& executable_name = "Setup.exe",
                                          std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--exe-path", (work() / executable_name).string()});
        auto harness = std::make_unique<HarnessProcess>(options, output.path());
        // A function that returns a value cannot use ASSERT_, so this only records the failure.
        // Tests that need the address assert it again themselves.
        EXPECT_FALSE(harness->base_url().empty()) << harness->standard_error();
        return harness;
    }

    void write_offline_package() { testing::write_file(work() / "install.json", kInstallJson); }

    void set_registry_string(RegistryHive hive, const std::string& key, const std::string& name,
                             const std::string& value)
    {
        ASSERT_TRUE(registry.set_string(hive, key, name, value));
    }

    // An installer in the offline package: the fake installer under the package's name,
    // which records its switches, waits delay_ms, writes the product's key and exits 0.
    void write_fake_installer(const std::string& package, const std::string& registry_key, int delay_ms)
    {
        fs::path installer = work() / package;
        fs::create_directories(installer.parent_path());
        fs::copy_file(built_program(VELK_FAKE_INSTALLER), installer, fs::copy_options::overwrite_existing);
        // The key exists before the installer writes its values, so that this test's registry
        // removes it again with them.
        ASSERT_TRUE(registry.create_key(RegistryHive::LocalMachine, registry_key));
        json config = {{"registry",
                        {{"root", "HKEY_LOCAL_MACHINE"},
                         {"key", registry_key},
                         {"values", {{"Path", "{DIR}"}, {"App", "app.exe"}}}}},
                       {"delay_ms", delay_ms},
                       {"exit_code", 0}};
        testing::write_file(installer.string() + ".json", config.dump());
    }

    testing::TestPrefix prefix;
    testing::RegistryFixture registry{prefix};
#ifdef _WIN32
    // The harness asks the system for the user's roaming folder, which the user's shell
    // folders name; for the test's time they name the test's own.
    bool roaming_folder_set = [this] {
        EXPECT_TRUE(registry.set_expand_string(
            RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
            "AppData", platform::file_system::to_windows(prefix.app_data())));
        return true;
    }();
#endif
    testing::TempDir output;
    testing::ScopedEnv language{"LANGUAGE", std::nullopt};
    testing::ScopedEnv lc_all{"LC_ALL", std::nullopt};
    testing::ScopedEnv lc_messages{"LC_MESSAGES", std::nullopt};
    testing::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    testing::ScopedEnv computer{"COMPUTERNAME", "LAB-PC 7"};
};

TEST_F(HarnessTest, EveryCommandAnswersItsExactJson)
{
    write_offline_package();
    set_registry_string(RegistryHive::CurrentUser, "SOFTWARE\\VELK\\SPRUCE", "Path", "C:\\Spruce");
    // The clinic application is installed: a stand-in that records how it was started.
    fs::path clinic = testing::write_launch_recorder(prefix.drive_c() / "Clinic", "app");
    set_registry_string(RegistryHive::LocalMachine, "Software\\VELK\\QUENBY", "Path",
                        platform::file_system::to_windows(prefix.drive_c() / "Clinic"));
    set_registry_string(RegistryHive::LocalMachine, "Software\\VELK\\QUENBY", "App",
                        testing::launch_recorder_name("app"));

    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string icons =
        json(harness->base_url() + "/app-images/" + platform::file_system::to_windows(work()) + "\\").dump();
    icons.pop_back();  // the JSON text of the prefix, without its closing quote

    EXPECT_EQ(
        harness->invoke("get_software_install_info", R"({"language": "en"})"),
        ok(R"([{"id":221,"labelType":2,"selected":true,"name":"Lab","desc":"Laboratory","version":"22.1","icon":)" +
           icons + R"(logo dir/lab.png","disabled":true},)" +
           R"({"id":191,"labelType":1,"selected":false,"name":"Clinic","desc":"Clinic","version":"19.1","icon":)" +
           icons + R"(logos/clinic.png","disabled":false},)" +
           R"({"id":61,"labelType":2,"selected":true,"name":"Quince","desc":"","version":"6.1","icon":)" + icons +
           R"(logos/quince.png","disabled":false},)" +
           R"({"id":3,"labelType":1,"selected":false,"name":"Spruce","desc":"Scanning","version":"3.0","icon":)" +
           icons + R"(logos/spruce.png","disabled":false}])"));

    auto status = harness->invoke("get_softwares_install_status", R"({"ids": [221, 3, 221, 999]})");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(json::parse(status.body), json::parse(R"({"221": false, "3": true, "999": false})"));
    EXPECT_EQ(status.body.find(' '), std::string::npos);

    EXPECT_EQ(harness->invoke("get_online_need_install_softwares"),
              ok(R"([{"id":3,"version":"3.0","package":"packages/spruce.exe"},)"
                 R"({"id":191,"version":"19.1","package":"packages/clinic.exe"},)"
                 R"({"id":221,"version":"22.1","package":"packages/lab.exe"},)"
                 R"({"id":61,"version":"6.1","package":"packages/quince.exe"}])"));
    EXPECT_EQ(harness->invoke("get_online_name_conf"), ok(R"({"productId":null,"releaseId":null,"solutionId":null})"));
    EXPECT_EQ(harness->invoke("get_identity"), ok("1"));
    EXPECT_EQ(harness->invoke("is_json_conf"), ok("true"));
    EXPECT_EQ(harness->invoke("is_online"), ok("false"));

    EXPECT_EQ(harness->invoke("get_last_path"), ok("null"));
    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("get_last_path"), ok(R"("C:\\Apps")"));
    EXPECT_EQ(harness->invoke("get_install_items"), ok("[]"));
    EXPECT_EQ(harness->invoke("start_install_online", R"({"onlineSoftwares": [], "language": "en"})"),
              rejected("invalid args `onilneSoftwares` for command `start_install_online`: command "
                       "start_install_online missing required key onilneSoftwares"));

    EXPECT_EQ(harness->invoke("start_software", R"({"identity": 2, "token": "a b"})"), ok("null"));
    EXPECT_EQ(testing::wait_for_launch_record(prefix.drive_c() / "Clinic", 10s),
              (testing::LaunchRecord{clinic.string(), {"/token=a b"}}));
    EXPECT_EQ(harness->invoke("start_software_by_id", R"({"id": 999})"), rejected("BACKEND.START_NOT_SUPPORT"));
    EXPECT_EQ(harness->invoke("start_software_by_id", R"({"id": 221})"), rejected("BACKEND.MISSING_REGISTRY"));

    EXPECT_EQ(harness->invoke("get_language"), ok(R"("en")"));
    EXPECT_EQ(harness->invoke("get_hostname"), ok(R"("LAB-PC 7")"));
    EXPECT_EQ(harness->invoke("get_sys_language"), ok(R"("en-US")"));
    EXPECT_EQ(harness->invoke("open_devtools"), ok("null"));
    auto cpu = harness->invoke("get_cpu_id");
    EXPECT_EQ(cpu.status, 200);
    // Wine's wmic ignores /format:list, so under Wine the answer is null.
    if (!testing::running_under_wine()) {
        EXPECT_TRUE(std::regex_match(cpu.body, std::regex(R"("[0-9A-F]{16}")"))) << cpu.body;
    }
    EXPECT_EQ(harness->invoke("get_Language"), rejected("command get_Language not found"));
}

TEST_F(HarnessTest, NameConfStartAnswersFromTheFileName)
{
    // No install.json is written here, so the ids can come from the file name alone: "p221" gives
    // product 221, "r35" gives release 35, and no part names a solution.
    auto harness = start("Setup@p221_r35.exe");
    ASSERT_FALSE(harness->base_url().empty());
    EXPECT_EQ(harness->invoke("get_online_name_conf"), ok(R"({"productId":221,"releaseId":35,"solutionId":null})"));
    EXPECT_EQ(harness->invoke("is_online"), ok("true"));
    EXPECT_EQ(harness->invoke("is_json_conf"), ok("false"));
    EXPECT_EQ(harness->invoke("get_identity"), ok("1"));
    // Without a package description there is nothing to list, and both list commands answer an
    // empty array instead of failing.
    EXPECT_EQ(harness->invoke("get_software_install_info", R"({"language": "zh"})"), ok("[]"));
    EXPECT_EQ(harness->invoke("get_online_need_install_softwares"), ok("[]"));
}

TEST_F(HarnessTest, BadArgumentsAreRejectedBeforeAnyRegistryAccess)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    // The first id is valid and the second is not. The whole call must fail before 221 is looked
    // up, which the log check further down confirms.
    EXPECT_EQ(harness->invoke("get_softwares_install_status", R"({"ids": [221, 1.5]})"),
              rejected("invalid args `ids` for command `get_softwares_install_status`: invalid type: floating point "
                       "`1.5`, expected i32"));
    EXPECT_EQ(harness->invoke("get_softwares_install_status", R"({"ids": [221, "3"]})"),
              rejected("invalid args `ids` for command `get_softwares_install_status`: invalid type: string \"3\", "
                       "expected i32"));
    EXPECT_EQ(harness->invoke("get_software_install_info", "{}"),
              rejected("invalid args `language` for command `get_software_install_info`: command "
                       "get_software_install_info missing required key language"));
    // The ids are fine and the language is not, so no installation may have begun;
    // get_install_items at the end must still be empty.
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [221], "language": 1})"),
              rejected("invalid args `language` for command `start_install`: invalid type: integer `1`, expected a "
                       "string"));
    // Nothing is registered in this prefix, so a lookup of 221 would have logged "not install:
    // 221", which contains the searched text.
    EXPECT_EQ(log_text().find("install: "), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("No software registry"), std::string::npos) << log_text();
    EXPECT_EQ(harness->invoke("get_install_items"), ok("[]"));
}

TEST_F(HarnessTest, ConcurrentSoftwareListsAreAnsweredOneAfterTheOther)
{
    write_offline_package();
    set_registry_string(RegistryHive::CurrentUser, "SOFTWARE\\VELK\\SPRUCE", "Path", "C:\\Spruce");
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    // The HTTP client library builds its parsers on first use, in code ThreadSanitizer does
    // not see; one request on this thread first keeps that out of the concurrent part.
    ASSERT_EQ(harness->get("/harness-config.json").status, 200);

    std::vector<std::future<HttpAnswer>> calls;
    calls.reserve(3);
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(
            std::launch::async, [&] { return harness->invoke("get_software_install_info", R"({"language": "en"})"); }));
    std::vector<HttpAnswer> answers;
    answers.reserve(calls.size());
    for (auto& call : calls)
        answers.push_back(call.get());
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, answers.front().body);
    }

    // Each call probes the four entries while holding the InstallConfig lock, so the
    // probes of one call are never interleaved with those of another.
    std::vector<std::string> probed;
    std::regex probe(R"((?:installed|not install): (\d+))");
    std::string log = log_text();
    for (std::sregex_iterator it(log.begin(), log.end(), probe), end; it != end; ++it)
        probed.push_back((*it)[1]);
    std::vector<std::string> one_call = {"3", "191", "221", "61"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), one_call.begin(), one_call.end());
    EXPECT_EQ(probed, expected);
}

TEST_F(HarnessTest, ChangeLanguageTogglesAndEveryListenerHearsIt)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    // Both streams are open before the first switch, because the EventStream constructor waits for
    // the harness's confirmation. Opened later, they could miss an event.
    EventStream first(harness->base_url());
    EventStream second(harness->base_url());

    EXPECT_EQ(harness->invoke("get_language"), ok(R"("en")"));
    // The argument is ignored: asked for "en" while the language is "en", the command still
    // switches to "zh". Without an argument it switches back.
    EXPECT_EQ(harness->invoke("change_language", R"({"language": "en"})"), ok("null"));
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("zh")"));
    EXPECT_EQ(harness->invoke("change_language"), ok("null"));
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("en")"));
    // The file is compared byte for byte: two blanks of indentation, no line break at the end, and
    // a null path since none has been set.
    EXPECT_EQ(testing::read_file(config_file()), "{\n  \"language\": \"en\",\n  \"path\": null\n}");

    // The data of an event is JSON, so the language arrives with its quotes.
    std::vector<Event> expected = {{"language", R"("zh")"}, {"language", R"("en")"}};
    EXPECT_EQ(first.wait_for(2), expected);
    EXPECT_EQ(second.wait_for(2), expected);
}

TEST_F(HarnessTest, UnwritableSettingsFailTheSwitchWithoutAnEvent)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());

    testing::make_unwritable(config_file());
    auto failed = harness->invoke("change_language");
    EXPECT_EQ(failed.status, 400);
    EXPECT_TRUE(std::regex_match(failed.body, std::regex(R"re("[^"]+ \(os error \d+\)")re"))) << failed.body;
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("zh")"));

    // Once the file can be written again the next switch goes out as the first event. (Windows
    // deletes no read-only file.)
    fs::permissions(config_file(), fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(config_file());
    EXPECT_EQ(harness->invoke("change_language"), ok("null"));
    EXPECT_EQ(events.wait_for(2, 1s), (std::vector<Event>{{"language", R"("en")"}}));
}

TEST_F(HarnessTest, InstallSessionEventsArriveInOrder)
{
    write_offline_package();
    write_fake_installer("packages/lab.exe", "Software\\VELK\\Taborin2025", 0);
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());

    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [221], "language": "en"})"), ok("null"));

    std::string item =
        R"([{"id":221,"logo":)" +
        json(harness->base_url() + "/app-images/" + platform::file_system::to_windows(work()) + "\\logo dir/lab.png")
            .dump() +
        R"(,"name":"Lab","tips":"BACKEND.)";
    std::vector<Event> expected = {
        {"install_item_update", item + R"(PREPARING","progress":null,"isOk":false,"running":true}])"},
        {"install_item_update", item + R"(INSTALLING","progress":null,"isOk":false,"running":true}])"},
        {"install_item_update", item + R"(INSTALL_SUCCESS","progress":null,"isOk":true,"running":false}])"},
        {"install_all_done", "null"},
    };
    EXPECT_EQ(events.wait_for(4), expected);
    EXPECT_EQ(harness->invoke("get_install_items"), ok("[]"));
    EXPECT_EQ(harness->invoke("get_softwares_install_status", R"({"ids": [221]})"), ok(R"({"221":true})"));

    // The online start decodes its list by the key the page sends; an empty one is done at once.
    EXPECT_EQ(harness->invoke("start_install_online", R"({"onilneSoftwares": {}, "language": "en"})").status, 400);
    EXPECT_EQ(harness->invoke("start_install_online", R"({"onilneSoftwares": [], "language": "en"})"), ok("null"));
    expected.push_back({"install_all_done", "null"});
    EXPECT_EQ(events.wait_for(5), expected);
}

// True when the process has gone, or is only a zombie that nobody reaps any more.
bool process_gone(const std::string& pid)
{
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    if (!process)
        return true;
    bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#else
    std::string stat = testing::read_file("/proc/" + pid + "/stat");
    size_t state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
#endif
}

// True when the key holds a "Path" value, which is what marks an application installed.
bool has_path_value(const std::u16string& key)
{
    namespace reg = platform::registry;
    reg::KeyHandle handle = 0;
    if (reg::system_registry().open_key(reg::kHkeyLocalMachine, key.c_str(), 0, reg::kKeyRead, &handle) !=
        reg::kErrorSuccess)
        return false;
    bool found = reg::system_registry().query_value(handle, u"Path", nullptr, nullptr, nullptr) == reg::kErrorSuccess;
    reg::system_registry().close_key(handle);
    return found;
}

TEST_F(HarnessTest, ClosingTheWindowDuringAnInstallEndsTheInstaller)
{
    write_offline_package();
    write_fake_installer("packages/lab.exe", "Software\\VELK\\Taborin2025", 4000);
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    EventStream events(harness->base_url());
    EXPECT_EQ(harness->invoke("set_install_path", R"({"path": "C:\\Apps"})"), ok("null"));
    EXPECT_EQ(harness->invoke("start_install", R"({"installIds": [221], "language": "en"})"), ok("null"));
    ASSERT_EQ(events.wait_for(2).size(), 2u);  // preparing, installing
    // The installer records its start at once; the session notes its id right after
    // starting it, long before the installer's delay is over.
    fs::path record = work() / "packages" / "lab.exe.record";
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    auto closed_at = std::chrono::steady_clock::now();

    EXPECT_EQ(harness->post("/window/close", "").status, 200);
    EXPECT_EQ(harness->wait_for_exit(10s), 0);
    EXPECT_TRUE(events.wait_for_end(5s));

    std::smatch pids;
    std::string log = log_text();
    ASSERT_TRUE(
        std::regex_search(log, pids,
                          std::regex(R"(INFO velk_lumora_lib - Destroy...\n.*INFO velk_lumora_lib - Clean pids: )"
                                     R"(\[(\d+)\]\n.*INFO velk_lumora_lib - Ended pid: \1\n)"
                                     R"(.*INFO velk_lumora_lib - Destroyed\n)")))
        << log;
    for (int i = 0; i < 500 && !process_gone(pids[1].str()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(pids[1].str())) << pids[1];
    // Past the installer's delay: it never wrote its key, so the application is not installed.
    std::this_thread::sleep_until(closed_at + 4500ms);
    EXPECT_FALSE(has_path_value(u"Software\\VELK\\Taborin2025"));
}

TEST_F(HarnessTest, StartUpFailuresStopWithTheErrorBoxText)
{
    // No install.json beside an installer whose name carries no ids.
    auto harness = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--exe-path", (work() / "Setup.exe").string()}, output.path() / "first");
    EXPECT_EQ(harness->wait_for_exit(10s), 101);
    EXPECT_EQ(harness->standard_output().find("http"), std::string::npos);
    EXPECT_TRUE(std::regex_search(harness->standard_error(),
                                  std::regex(R"(Error: Missing install\.json\., file: \S+, line: \d+)")))
        << harness->standard_error();
}

TEST_F(HarnessTest, WithoutAnApplicationDataFolderStartUpStops)
{
#ifdef _WIN32
    GTEST_SKIP() << "the roaming application-data folder of Windows is the user's known folder, which a "
                    "program cannot take away from the program it starts";
#endif
    // No application-data folder at all: the box, and nothing created.
    testing::ScopedEnv no_config_home("XDG_CONFIG_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    write_offline_package();
    auto without_app_data = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--exe-path", (work() / "Setup.exe").string()}, output.path() / "second");
    EXPECT_EQ(without_app_data->wait_for_exit(10s), 101);
    EXPECT_NE(without_app_data->standard_error().find("Error: environment variable not found"), std::string::npos)
        << without_app_data->standard_error();
}

TEST_F(HarnessTest, ServesTheHarnessRoutes)
{
    write_offline_package();
    testing::write_file(work() / "logo dir" / "lab.png", "png bytes");
    testing::write_file(work() / "logos" / "LOUD.PNG", "png bytes");
    testing::TempDir ui;
    testing::write_file(ui / "index.html", "<!doctype html><title>VELK Lumora</title>");
    testing::write_file(ui / "assets" / "app.js", "console.log(1)");
    auto harness = start("Setup.exe", {"--cloud-base", "http://127.0.0.1:9/cloud", "--ui-dir", ui.path().string()});
    ASSERT_FALSE(harness->base_url().empty());

    EXPECT_EQ(harness->get("/harness-config.json"), ok(R"({"cloudBase":"http://127.0.0.1:9/cloud"})"));

    // The folder dialog answers what the test queued, in order, then null.
    EXPECT_EQ(harness->post("/test/folder", R"("D:\\VELK Apps")").status, 200);
    EXPECT_EQ(harness->post("/test/folder", "null").status, 200);
    EXPECT_EQ(harness->post("/test/folder", "{}").status, 400);
    std::string dialog = R"({"title": "Pick", "defaultPath": "C:\\"})";
    EXPECT_EQ(harness->post("/dialog/folder", dialog), ok(R"("D:\\VELK Apps")"));
    EXPECT_EQ(harness->post("/dialog/folder", dialog), ok("null"));
    EXPECT_EQ(harness->post("/dialog/folder", dialog), ok("null"));

    for (const char* operation : {"minimize", "focus", "start-dragging"})
        EXPECT_EQ(harness->post(std::string("/window/") + operation, "").status, 200) << operation;

    // Logos: the address as a browser sends it (separators as "/", blanks encoded).
    const std::string images = "/app-images/" + address_form(work());
    EXPECT_EQ(harness->get(images + "/logo%20dir/lab.png"), (HttpAnswer{200, "png bytes", "image/png"}));
    EXPECT_EQ(harness->get(images + "/logos/LOUD.PNG").status, 400);
    EXPECT_EQ(harness->get(images + "/logos/LOUD.PNG").body, "");
    EXPECT_EQ(harness->get(images + "/logos/missing.png").status, 400);

    // The web app's files.
    EXPECT_EQ(harness->get("/"),
              (HttpAnswer{200, "<!doctype html><title>VELK Lumora</title>", "text/html; charset=utf-8"}));
    EXPECT_EQ(harness->get("/assets/app.js"), (HttpAnswer{200, "console.log(1)", "text/javascript; charset=utf-8"}));
    EXPECT_EQ(harness->get("/assets/missing.js").status, 404);
    // A file that exists outside the web app's folder is not reachable through "..".
    std::string outside = "/assets/../../" + output.path().filename().string() + "/harness.stdout";
    ASSERT_TRUE(fs::exists(ui.path() / outside.substr(1)));
    EXPECT_EQ(harness->get(outside).status, 404);

    // A NUL would end the name where the file is opened while its type still came from the
    // text after it; no control character names a file of the web app.
    std::string own = "Host: 127.0.0.1:" + std::to_string(harness->port()) + "\r\nConnection: close\r\n\r\n";
    for (const std::string& target : {std::string("/index.html%00.svg"), std::string("/index.html%00"),
                                      std::string("/index.html\0.svg", 16), std::string("/assets/app.js%01")}) {
        RawConnection connection(harness->port());
        connection.send("GET " + target + " HTTP/1.1\r\n" + own);
        const std::string& answer = connection.receive_until("\r\n\r\n");
        EXPECT_EQ(status_of(answer), 400) << target << "\n" << answer;
    }
}

TEST_F(HarnessTest, RefusesRequestsThatAnotherPageCouldSend)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string port = std::to_string(harness->port());
    std::string own = "Host: 127.0.0.1:" + port + "\r\n";
    std::string json_body = "Content-Type: application/json\r\n";

    // The first three cases have a wrong host: a foreign name, another port, none at all. The next
    // three have a body type that is not JSON, or none. The last five come from another origin, by
    // Origin or by Sec-Fetch-Site. Each case breaks one rule and keeps the others, so the status
    // shows which check refused it.
    struct Case {
        std::string headers;
        int status;
    };
    // Each asks to switch the language; a refused one must change nothing.
    for (const Case& c : std::vector<Case>{
             {"Host: rebound.example:" + port + "\r\n" + json_body, 403},
             {"Host: 127.0.0.1:1\r\n" + json_body, 403},
             {json_body, 403},
             {own + "Content-Type: text/plain;charset=UTF-8\r\n", 415},
             {own + "Content-Type: application/x-www-form-urlencoded\r\n", 415},
             {own, 415},
             {own + json_body + "Origin: http://evil.example\r\n", 403},
             {own + json_body + "Origin: http://127.0.0.1:8787\r\n", 403},
             {own + json_body + "Origin: null\r\n", 403},
             {own + json_body + "Sec-Fetch-Site: cross-site\r\n", 403},
             {own + json_body + "Sec-Fetch-Site: same-site\r\n", 403},
         }) {
        std::string answer = exchange(harness->port(), post_text("/invoke/change_language", c.headers));
        EXPECT_EQ(status_of(answer), c.status) << c.headers << answer;
    }
    // The command toggles, so a single accepted request would have left "zh" here.
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("en")"));

    // The page's own requests, under either of the harness's names.
    for (const std::string& headers :
         {"Host: localhost:" + port + "\r\nContent-Type: application/json; charset=utf-8\r\n",
          own + "Content-Type: Application/JSON\r\nOrigin: http://127.0.0.1:" + port +
              "\r\nSec-Fetch-Site: same-origin\r\n",
          "Host: LOCALHOST:" + port + "\r\n" + json_body + "Origin: http://localhost:" + port + "\r\n"}) {
        // The host name and the media type are compared without regard to case, a charset after
        // the type is accepted, and Origin may be absent but must match when it is sent.
        std::string answer = exchange(harness->port(), post_text("/invoke/change_language", headers));
        EXPECT_EQ(status_of(answer), 200) << headers << answer;
        // Even an accepted answer carries no cross-origin permission, so a browser does not let
        // another site's script read it.
        EXPECT_EQ(answer.find("Access-Control-Allow-"), std::string::npos) << answer;
    }
    // Three accepted switches starting from "en" go to "zh", "en" and "zh".
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("zh")"));

    // A logo embedded by another site's page is refused; a link the user follows is not.
    std::string image = exchange(harness->port(), "GET /app-images/C:/work/logos/spruce.png HTTP/1.1\r\n" + own +
                                                      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                                                      "Connection: close\r\n\r\n");
    // The logo file is not written in this test, and a missing one would give 400; status 403
    // shows that the origin is checked before the file is looked for.
    EXPECT_EQ(status_of(image), 403) << image;
    std::string page = exchange(harness->port(), "GET /harness-config.json HTTP/1.1\r\n" + own +
                                                     "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
                                                     "Connection: close\r\n\r\n");
    // Differs from the image request in Sec-Fetch-Mode: "navigate" is what a browser sends when it
    // opens a page, so the same cross-site request passes.
    EXPECT_EQ(status_of(page), 200) << page;
    // A preflight gets no permission.
    std::string preflight =
        exchange(harness->port(), "OPTIONS /invoke/change_language HTTP/1.1\r\n" + own +
                                      "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                                      "Connection: close\r\n\r\n");
    // Any status will do as long as there is an answer. What makes the browser hold back the real
    // request is the lack of the permission headers.
    EXPECT_NE(status_of(preflight), 0);
    EXPECT_EQ(preflight.find("Access-Control-Allow-"), std::string::npos) << preflight;

    // Closing needs no body, so only where it comes from protects it.
    std::string close =
        exchange(harness->port(), post_text("/window/close", own + "Origin: http://evil.example\r\n", ""));
    // The body is empty and the type header is missing, yet the status is 403 and not 415, so here
    // it is the origin that refuses.
    EXPECT_EQ(status_of(close), 403) << close;
    // Shows two things at once: the harness is still running after the refused close, and the
    // preflight has not switched the language.
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("zh")"));
}

TEST_F(HarnessTest, BodiesOverTheLimitAreRefusedUnread)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string own = "Host: 127.0.0.1:" + std::to_string(harness->port()) + "\r\nContent-Type: application/json\r\n";

    // Announced: refused at once, before a byte of the body is sent.
    RawConnection announced(harness->port());
    // Announces 536870912 bytes (512 MiB) but sends a single one. A harness that waited for the
    // body would not answer within the time limit.
    announced.send("POST /invoke/get_language HTTP/1.1\r\n" + own + "Content-Length: 536870912\r\n\r\n{");
    EXPECT_EQ(status_of(announced.receive_until("\r\n\r\n")), 413) << announced.receive_until("\r\n\r\n");

    // Bodies that do not announce their length would be read to any size.
    for (const std::string& headers : {own + "Transfer-Encoding: chunked\r\n\r\n10\r\n{}              \r\n0\r\n\r\n",
                                       own + "Connection: close\r\n\r\n{}"}) {
        // The first body is chunked, with a size of 10 in hexadecimal, so 16 bytes; the second
        // gives no length in any form. Both are tiny, so 411 is about the missing length and not
        // about the size.
        RawConnection unannounced(harness->port());
        unannounced.send("POST /invoke/get_language HTTP/1.1\r\n" + headers);
        EXPECT_EQ(status_of(unannounced.receive_until("\r\n\r\n")), 411)
            << headers << unannounced.receive_until("\r\n\r\n");
    }

    // An argument object just under the limit is still a command's.
    std::string large = R"({"pad": ")" + std::string(std::size_t{1000} * 1000, 'x') + R"("})";
    // The body has 1000011 bytes: a million times "x" plus 11 characters of JSON around it. The
    // command takes no "pad" argument and ignores it.
    EXPECT_EQ(harness->invoke("get_language", large), ok(R"("en")"));
}

TEST_F(HarnessTest, EventStreamsAndSlowClientsNeverHoldTheCommands)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string own = "Host: 127.0.0.1:" + std::to_string(harness->port()) + "\r\n";

    // The connections are kept for the whole test, because a closed one would free its place and
    // the counts below would not add up. Pointers are stored since a RawConnection can be neither
    // copied nor moved.
    std::vector<std::unique_ptr<RawConnection>> streams;
    int open = 0;
    int refused = 0;
    for (int i = 0; i < 70; ++i) {
        streams.push_back(std::make_unique<RawConnection>(harness->port()));
        streams.back()->send("GET /events HTTP/1.1\r\n" + own + "\r\n");
        std::string answer = streams.back()->receive_until("\r\n\r\n");
        // Status 200 alone is not enough; the stream counts as open once the harness has also
        // confirmed the subscription in the body.
        if (status_of(answer) == 200 &&
            streams.back()->receive_until(": connected").find(": connected") != std::string::npos)
            ++open;
        else if (status_of(answer) == 503)
            ++refused;
    }
    // Of 70 attempts the harness keeps 64 streams and refuses the other 6 with 503. Both numbers
    // are checked, so an attempt that got no answer would show.
    EXPECT_EQ(open, 64);
    EXPECT_EQ(refused, 6);
    // Clients that connect and stop in the middle of their request.
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Stops in the middle of the word "Host", so each of these requests stays unfinished and its
    // connection stays occupied, on top of the 64 streams.
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(harness->port()));
        slow.back()->send("GET /harness-config.json HTTP/1.1\r\nHo");
    }

    EXPECT_EQ(harness->invoke("change_language"), ok("null"));
    EXPECT_EQ(harness->get("/harness-config.json").status, 200);
    // The oldest stream still gets the event, so the refused streams and the stalled clients have
    // not pushed it out.
    EXPECT_NE(streams.front()->receive_until("event: language").find("event: language\ndata: \"zh\""),
              std::string::npos);
}

// More clients than the harness has connection threads, each sending a header byte now and
// then, never finishing: each is cut when its time to send the head is up, so a command
// that waits behind them still gets its turn.
TEST_F(HarnessTest, ClientsTricklingTheirHeadersNeverStarveTheCommands)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string own = "Host: 127.0.0.1:" + std::to_string(harness->port()) + "\r\n";

    std::vector<std::unique_ptr<RawConnection>> tricklers;
    // Each head is complete up to the value of X-Slow, whose line never ends, so the harness has
    // to go on waiting for the rest.
    for (int i = 0; i < 300; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(harness->port()));
        tricklers.back()->send("GET /harness-config.json HTTP/1.1\r\n" + own + "X-Slow: ");
    }
    // Shared by three threads: the trickling one reads it, the command's thread sets it after its
    // answer, and the test's thread sets it when time is up.
    std::atomic<bool> answered = false;
    std::thread trickle([&] {
        while (!answered) {
            for (auto& client : tricklers)
                client->send("a");
            // Sends about one byte per second and client, but looks at the flag every 100 ms, so
            // the thread ends soon after the answer.
            for (int tick = 0; tick < 10 && !answered; ++tick)
                std::this_thread::sleep_for(100ms);
        }
    });
    auto command = std::async(std::launch::async, [&] {
        auto answer = harness->invoke("get_language");
        answered = true;
        return answer;
    });
    // The client used by invoke() gives up by itself after 30 silent seconds and returns status 0,
    // so being in time is not enough and the answer is compared as well.
    bool in_time = command.wait_for(60s) == std::future_status::ready;
    // Must be set before join(): if the command has not answered, nothing else would stop the
    // trickling thread.
    answered = true;
    trickle.join();
    // Comes after join() on purpose. A failed ASSERT_ leaves the test at once, and destroying a
    // thread that has not been joined ends the whole program.
    ASSERT_TRUE(in_time) << "the command waited behind the trickling clients";
    EXPECT_EQ(command.get(), ok(R"("en")"));
}

// A head that never ends (endless header lines, one endless line, an endless request line)
// is answered 431 once it passes the cap, and its connection is closed: the harness never
// holds more of it.
TEST_F(HarnessTest, HeadsOverTheCapAreAnswered431AndClosed)
{
    write_offline_package();
    auto harness = start();
    ASSERT_FALSE(harness->base_url().empty());
    std::string own = "Host: 127.0.0.1:" + std::to_string(harness->port()) + "\r\n";

    // "start" is sent once and is a valid beginning of a request; "repeated" then follows without
    // end. None of the cases ever sends the blank line that would finish the head.
    struct Case {
        const char* name;
        std::string start;
        std::string repeated;
    };
    for (const Case& c : std::vector<Case>{
             {"endless header lines", "GET /harness-config.json HTTP/1.1\r\n" + own, "X-Flood: 0123456789abcdef\r\n"},
             {"one endless header line", "GET /harness-config.json HTTP/1.1\r\n" + own + "X-Flood: ", "0123456789"},
             {"an endless request line", "GET /harness-config.json?", "0123456789"},
         }) {
        SCOPED_TRACE(c.name);
        RawConnection flood(harness->port());
        // Writes from a second thread while the test reads the answer. The two share the
        // connection without a lock, which works because send() uses only the socket, while
        // receiving alone changes the collected text and the closed flag.
        std::thread writer([&] {
            std::string block;
            // Fills a block of at least 65536 bytes from whole repetitions, so that header lines
            // are never cut at the end of a block.
            while (block.size() < 65536)
                block += c.repeated;
            // 64 MiB at most: enough to show that nothing stops it, without filling the machine.
            if (!flood.send(c.start))
                return;
            // 1024 blocks of 64 KiB make up the 64 MiB. The loop normally ends much earlier, when
            // send() fails on the closed connection.
            for (int i = 0; i < 1024 && flood.send(block); ++i) { }
        });
        std::string answer = flood.receive_all(30s);
        // The thread uses flood, c and the block it builds from them, so it has to finish before
        // this round of the loop ends.
        writer.join();
        EXPECT_EQ(status_of(answer), 431) << answer.substr(0, 200);
        // receive_all() also returns when its 30 seconds are over; this tells a closed connection
        // from one that merely went quiet.
        EXPECT_TRUE(flood.closed());
    }
    EXPECT_EQ(harness->invoke("get_language"), ok(R"("en")"));
}

TEST_F(HarnessTest, ASecondHarnessCannotShareThePort)
{
    write_offline_package();
    auto first = start();
    ASSERT_FALSE(first->base_url().empty());
    std::string port = std::to_string(first->port());

    // Not made with start(), which would report the missing base address as a failure. The folder
    // of its own keeps its output apart from that of the first harness.
    HarnessProcess second({"--exe-path", (work() / "Setup.exe").string(), "--port", port}, output.path() / "second");
    EXPECT_EQ(second.wait_for_exit(10s), 101);
    EXPECT_TRUE(second.base_url().empty());
    // The message must name the port, so a start that failed for another reason does not pass.
    EXPECT_NE(second.standard_error().find("cannot listen on 127.0.0.1 port " + port), std::string::npos)
        << second.standard_error();
    // Every request still reaches the first.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(first->invoke("get_language"), ok(R"("en")"));
}

TEST_F(HarnessTest, AConsoleNobodyReadsNeverHoldsACommand)
{
    write_offline_package();
    // Made directly because start() always uses the file. The constructor reads the pipe up to the
    // base address, and from then on nothing drains it until read_piped_output().
    HarnessProcess harness({"--exe-path", (work() / "Setup.exe").string()}, output.path(), StandardOutput::unread_pipe);
    ASSERT_FALSE(harness.base_url().empty()) << harness.standard_error();

    // Each list logs a line per application to the console; a few hundred fill the pipe many
    // times over.
    for (int i = 0; i < 300; ++i) {
        // Four applications give at least four log lines per call, so 300 calls write 1200 lines
        // or more into a pipe asked to hold 4096 bytes. A harness that waited for the console
        // would leave a call unanswered, and the status would be 0.
        auto answer = harness.invoke("get_software_install_info", R"({"language": "en"})");
        ASSERT_EQ(answer.status, 200) << "call " << i;
    }
    // Once someone reads again, the log lines come out.
    std::string later = harness.read_piped_output(2s);
    // No application is registered in this prefix, so each list logs this line for 221. Finding it
    // shows that the logging goes on after the long stop.
    EXPECT_NE(later.find("not install: 221"), std::string::npos) << later.substr(0, 500);
}

TEST_F(HarnessTest, WithoutTheWebAppTheRootSaysSo)
{
    write_offline_package();
    testing::TempDir empty;
    // The folder exists but has no index.html, so the option itself is valid and only the web app
    // is absent.
    auto harness = start("Setup.exe", {"--ui-dir", empty.path().string()});
    ASSERT_FALSE(harness->base_url().empty());
    auto root = harness->get("/");
    EXPECT_EQ(root.status, 404);
    // The text is left open, but there has to be one, so that someone who opens the page sees more
    // than a blank window.
    EXPECT_FALSE(root.body.empty());
    // The harness's own routes do not depend on the web app. Without --cloud-base the address is
    // null and not left out.
    EXPECT_EQ(harness->get("/harness-config.json"), ok(R"({"cloudBase":null})"));
}

}  // namespace
}  // namespace velk
