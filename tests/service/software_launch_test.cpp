#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launch_recorder.h"
#include "os_error_text.h"
#include "platform/file_system.h"
#include "platform/windows_command_line.h"
#include "registry_fixture.h"
#include "service/software/software_service.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace software_service = service::software_service;
using testing::LaunchRecord;
using testing::RegistryHive;

// Level and target in front of each message; log.has compares with records that begin this way.
constexpr const char* kService = "INFO velk_lumora_lib::service::software_service - ";

class LaunchTest : public ::testing::Test {
protected:
    // A fake application at <drive_c>\<folder>\<stem>.sh (.exe on Windows) that records how
    // it was started into launched.txt beside itself.
    fs::path write_fake_application(const std::string& folder, const std::string& stem)
    {
        return testing::write_launch_recorder(prefix.drive_c() / folder, stem);
    }

    // The Windows form of a folder in drive_c, as an installer writes it into the registry.
    std::string windows_folder(const std::string& folder)
    {
        return platform::file_system::to_windows(prefix.drive_c() / folder);
    }

    // Writes the "Path" and "App" values that the product's installer leaves under its key.
    void register_application(std::int32_t id, const std::optional<std::string>& path,
                              const std::optional<std::string>& app)
    {
        auto row = software_service::find_software_registry(id).value().value();
        RegistryHive hive =
            row.registry_root == "HKEY_LOCAL_MACHINE" ? RegistryHive::LocalMachine : RegistryHive::CurrentUser;
        ASSERT_TRUE(registry->create_key(hive, row.registry_path));
        if (path) {
            ASSERT_TRUE(registry->set_string(hive, row.registry_path, "Path", *path));
        }
        if (app) {
            ASSERT_TRUE(registry->set_string(hive, row.registry_path, "App", *app));
        }
    }

    // A main application installed in <drive_c>\<folder> as app.sh (app.exe).
    void install_main_application(std::int32_t id, const std::string& folder)
    {
        write_fake_application(folder, "app");
        register_application(id, windows_folder(folder), testing::launch_recorder_name("app"));
    }

    std::optional<LaunchRecord> launch_recorded_in(const std::string& folder, bool expected = true)
    {
        // A launch that should not happen is given a moment to show itself all the same.
        return testing::wait_for_launch_record(prefix.drive_c() / folder, expected ? std::chrono::milliseconds(10000)
                                                                                   : std::chrono::milliseconds(300));
    }

    // The recorder's host path: the program as the core named it.
    std::string host(const std::string& folder, const std::string& stem = "app")
    {
        return (prefix.drive_c() / folder / testing::launch_recorder_name(stem)).make_preferred().string();
    }

    testing::TestPrefix prefix;
    // Made again for a case that starts from an empty registry.
    std::optional<testing::RegistryFixture> registry{std::in_place, prefix};
    testing::LogCapture log;
};

TEST_F(LaunchTest, IdentityOneStartsTheLaboratoryApplicationWithTheToken)
{
    install_main_application(221, "Lab");
    install_main_application(191, "Clinic");
    ASSERT_TRUE(software_service::start_software(1, "abc.DEF-123").has_value());
    EXPECT_EQ(launch_recorded_in("Lab"), (LaunchRecord{host("Lab"), {"/token=abc.DEF-123"}}));
    EXPECT_EQ(launch_recorded_in("Clinic", false), std::nullopt);
    EXPECT_TRUE(log.has(std::string(kService) + "start software, identity: 1"));
    EXPECT_TRUE(log.has(std::string(kService) + "first: 221, second: 191"));
    EXPECT_TRUE(log.has(std::string(kService) + "start: 221"));
}

TEST_F(LaunchTest, WithoutTheFirstChoiceTheOtherMainApplicationStarts)
{
    struct Case {
        std::int32_t identity;
        std::int32_t installed;  // the only main application installed
        std::string first_second;
        std::string started;
    };
    for (const Case& c : std::vector<Case>{{1, 191, "first: 221, second: 191", "start: 191"},
                                           {2, 221, "first: 191, second: 221", "start: 221"},
                                           {-1, 221, "first: 191, second: 221", "start: 221"}}) {
        for (const char* leftover : {"drive_c/Lab/launched.txt", "drive_c/Clinic/launched.txt"})
            fs::remove(prefix.root() / leftover);
        // Only this case's application is installed.
        registry.reset();
        registry.emplace(prefix);
        testing::LogCapture capture;
        std::string folder = c.installed == 221 ? "Lab" : "Clinic";
        install_main_application(c.installed, folder);
        ASSERT_TRUE(software_service::start_software(c.identity, "t").has_value()) << c.identity;
        EXPECT_EQ(launch_recorded_in(folder), (LaunchRecord{host(folder), {"/token=t"}})) << c.identity;
        EXPECT_TRUE(capture.has(std::string(kService) + c.first_second)) << c.identity;
        EXPECT_TRUE(capture.has(std::string(kService) + c.started)) << c.identity;
    }
}

TEST_F(LaunchTest, OtherIdentitiesPreferTheClinicApplication)
{
    install_main_application(221, "Lab");
    install_main_application(191, "Clinic");
    for (std::int32_t identity : {2, 0, -1}) {
        std::filesystem::remove(prefix.drive_c() / "Clinic" / "launched.txt");
        ASSERT_TRUE(software_service::start_software(identity, "t").has_value());
        EXPECT_EQ(launch_recorded_in("Clinic"), (LaunchRecord{host("Clinic"), {"/token=t"}})) << identity;
    }
    EXPECT_EQ(launch_recorded_in("Lab", false), std::nullopt);
}

TEST_F(LaunchTest, NeitherMainApplicationInstalledIsAMissingRegistry)
{
    auto result = software_service::start_software(1, "t");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "BACKEND.MISSING_REGISTRY");
    // This key belongs to 191, the second choice of identity 1, so the record shows that the
    // search went on after 221 was not found.
    EXPECT_TRUE(log.has("ERROR velk_lumora_lib::utils::registry - No registry key, root: HKEY_LOCAL_MACHINE, path: "
                        "Software\\VELK\\QUENBY"));
}

TEST_F(LaunchTest, TheTokenIsOneArgumentWhateverItHolds)
{
    install_main_application(221, "Lab");
    for (std::string token : {"a b", "", "x\"y\\", "\xE4\xB8\xAD tab\tz"}) {
        std::filesystem::remove(prefix.drive_c() / "Lab" / "launched.txt");
        ASSERT_TRUE(software_service::start_software(1, token).has_value());
        EXPECT_EQ(launch_recorded_in("Lab"), (LaunchRecord{host("Lab"), {"/token=" + token}})) << token;
    }
}

TEST(TokenCommandLine, QuotedOnlyWhenItHoldsABlankOrATab)
{
    namespace command_line = platform::windows_command_line;
    const std::string program = "C:\\Program Files\\Lab\\lab.exe";
    struct Case {
        std::string token;
        std::string command_line;
    };
    for (const Case& c : std::vector<Case>{
             {"abc", R"("C:\Program Files\Lab\lab.exe" /token=abc)"},
             {"", R"("C:\Program Files\Lab\lab.exe" /token=)"},
             {"a b", R"("C:\Program Files\Lab\lab.exe" "/token=a b")"},
             {"a\tb", "\"C:\\Program Files\\Lab\\lab.exe\" \"/token=a\tb\""},
             {"a b\\", R"("C:\Program Files\Lab\lab.exe" "/token=a b\\")"},
             {"q\"x", R"("C:\Program Files\Lab\lab.exe" /token=q\"x)"},
         }) {
        EXPECT_EQ(command_line::build(program, {"/token=" + c.token}), c.command_line) << c.token;
    }
}

TEST_F(LaunchTest, StartByIdUsesTheTableAndTheApplicationsOwnValues)
{
    // An absolute APP wins over PATH.
    write_fake_application("Elsewhere", "quince");
    register_application(61, windows_folder("Nowhere"),
                         windows_folder("Elsewhere") + "\\" + testing::launch_recorder_name("quince"));
    ASSERT_TRUE(software_service::start_software_by_id(61).has_value());
    EXPECT_EQ(launch_recorded_in("Elsewhere"), (LaunchRecord{host("Elsewhere", "quince"), {}}));

    // A PATH that ends in a backslash gets no second one.
    write_fake_application("Willow", "willow");
    register_application(350, windows_folder("Willow") + "\\", testing::launch_recorder_name("willow"));
    ASSERT_TRUE(software_service::start_software_by_id(350).has_value());
    EXPECT_EQ(launch_recorded_in("Willow"), (LaunchRecord{host("Willow", "willow"), {}}));
}

TEST_F(LaunchTest, StartByIdFailures)
{
    // Not in the table: no registry access at all.
    auto unknown = software_service::start_software_by_id(999);
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().message(), "BACKEND.START_NOT_SUPPORT");
    EXPECT_TRUE(log.lines().empty());

    // In the table but not installed.
    auto missing = software_service::start_software_by_id(191);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), "BACKEND.MISSING_REGISTRY");

    // PATH without APP.
    register_application(357, windows_folder("Yarrow"), std::nullopt);
    auto no_app = software_service::start_software_by_id(357);
    ASSERT_TRUE(no_app.is_error());
    EXPECT_EQ(no_app.error().message(), "BACKEND.MISSING_REGISTRY");
    EXPECT_TRUE(log.contains("ERROR velk_lumora_lib::utils::registry - Get registry error: "));

    // Registered, but the program is not there: the system's text.
    fs::create_directories(prefix.drive_c() / "Spruce");  // the folder is there, the program not
    register_application(3, windows_folder("Spruce"), testing::launch_recorder_name("spruce"));
    auto not_there = software_service::start_software_by_id(3);
    ASSERT_TRUE(not_there.is_error());
    EXPECT_EQ(not_there.error().message(), testing::os_error_text("No such file or directory (os error 2)", 2));
}

}  // namespace
}  // namespace velk
