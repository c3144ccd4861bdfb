/*
 * Checks how installed products are started, by user identity with a token or by product id. Fake
 * applications are shell scripts in a temporary Wine prefix, and their "Path" and "App" values are
 * written into its hive files under the key the product table names. When started, a script
 * records its own path and arguments in launched.txt beside itself; the tests poll for that file
 * and compare it with the expected launch. Old records have to be removed between rounds, or a
 * stale one would pass for a new start. The quoting of the token is also checked on the command
 * line text alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hive_writer.h"
#include "platform/windows_command_line.h"
#include "service/software/software_service.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace software_service = service::software_service;
using hive_writer::HiveFile;
using hive_writer::HiveKind;

// Level and target in front of each message; log.has compares with records that begin this way.
constexpr const char* kService = "INFO velk_lumora_lib::service::software_service - ";

// What a fake application recorded when it ran: its own host path, then each argument.
struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Launch&) const = default;
};

class LaunchTest : public ::testing::Test {
protected:
    // A fake application at C:\<folder>\<file> that records how it was started into
    // launched.txt beside itself.
    fs::path write_fake_application(const std::string& folder, const std::string& file)
    {
        fs::path path = prefix.drive_c() / folder / file;
        // The script writes to a temporary name and renames it at the end, so a reader that sees
        // launched.txt sees all of it. Each argument takes one line, so an argument with a line
        // break could not be told from two.
        testing::write_file(
            path, "#!/bin/sh\n"
                  "out=\"$(dirname \"$0\")/launched.txt\"\n"
                  "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >\"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Writes the "Path" and "App" values that the product's installer leaves under its key.
    void register_application(std::int32_t id, const std::optional<std::string>& path,
                              const std::optional<std::string>& app)
    {
        // Root and key come from the product table, so the tests follow it. The two value() calls
        // unwrap first the result and then the optional row: the id must be one the table lists.
        auto row = software_service::find_software_registry(id).value().value();
        HiveKind kind = row.registry_root == "HKEY_LOCAL_MACHINE" ? HiveKind::LocalMachine : HiveKind::CurrentUser;
        // Loads the hive as it stands and adds to it, so registering a second product in the same
        // hive keeps the first.
        auto hive = HiveFile::load_from_prefix(prefix.root(), kind).value();
        hive.create_key(row.registry_path);
        if (path)
            hive.set_string(row.registry_path, "Path", *path);
        if (app)
            hive.set_string(row.registry_path, "App", *app);
        // A fatal assertion in a helper leaves the helper only; the calling test would go on.
        ASSERT_TRUE(hive.save_to_prefix(prefix.root()).has_value());
    }

    // A main application installed at C:\<folder>\app.sh.
    void install_main_application(std::int32_t id, const std::string& folder)
    {
        write_fake_application(folder, "app.sh");
        register_application(id, "C:\\" + folder, "app.sh");
    }

    // Waits for the record of a start and parses it, or returns nothing when the time is up. Pass
    // false for a start that must not happen: it then waits 300 ms instead of ten seconds.
    std::optional<Launch> launch_recorded_in(const std::string& folder, bool expected = true)
    {
        fs::path record = prefix.drive_c() / folder / "launched.txt";
        // A launch that should not happen is given a moment to show itself all the same.
        auto deadline =
            std::chrono::steady_clock::now() + (expected ? std::chrono::seconds(10) : std::chrono::milliseconds(300));
        // Returns as soon as the record appears, so the long limit costs time only when a launch
        // fails to arrive.
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(record))
            return std::nullopt;
        std::string text = testing::read_file(record);
        Launch launch;
        // Splits at line breaks; the script ends each line with one, so find succeeds for each
        // line. "/x/app.sh", then "/token=t", gives the program /x/app.sh and one argument. An
        // empty line after the program is kept as an empty argument.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (launch.program.empty())
                launch.program = line;
            else
                launch.arguments.push_back(line);
            start = end + 1;
        }
        return launch;
    }

    std::string host(const std::string& relative) { return (prefix.drive_c() / relative).string(); }

    testing::TestPrefix prefix;
    testing::LogCapture log;
};

TEST_F(LaunchTest, IdentityOneStartsTheLaboratoryApplicationWithTheToken)
{
    install_main_application(221, "Lab");
    install_main_application(191, "Clinic");
    ASSERT_TRUE(software_service::start_software(1, "abc.DEF-123").has_value());
    EXPECT_EQ(launch_recorded_in("Lab"), (Launch{host("Lab/app.sh"), {"/token=abc.DEF-123"}}));
    // Shows that one application is started and not both, though both are installed.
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
    // Each row installs only the second choice for its identity: identity 1 asks for 221 first and
    // gets 191, while 2 and -1 ask for 191 first and get 221.
    for (const Case& c : std::vector<Case>{{1, 191, "first: 221, second: 191", "start: 191"},
                                           {2, 221, "first: 191, second: 221", "start: 221"},
                                           {-1, 221, "first: 191, second: 221", "start: 221"}}) {
        // Removing both hives undoes the registration of the round before, so that one application
        // alone is installed. Removing the records matters for the last two rows: both start Lab,
        // and the old file would answer for the new launch.
        for (const char* leftover :
             {"system.reg", "user.reg", "drive_c/Lab/launched.txt", "drive_c/Clinic/launched.txt"})
            fs::remove(prefix.root() / leftover);
        // A capture for each round, as the last two rows expect identical records and those of one
        // round must not satisfy the next.
        testing::LogCapture capture;
        std::string folder = c.installed == 221 ? "Lab" : "Clinic";
        install_main_application(c.installed, folder);
        ASSERT_TRUE(software_service::start_software(c.identity, "t").has_value()) << c.identity;
        EXPECT_EQ(launch_recorded_in(folder), (Launch{host(folder + "/app.sh"), {"/token=t"}})) << c.identity;
        EXPECT_TRUE(capture.has(std::string(kService) + c.first_second)) << c.identity;
        EXPECT_TRUE(capture.has(std::string(kService) + c.started)) << c.identity;
    }
}

TEST_F(LaunchTest, OtherIdentitiesPreferTheClinicApplication)
{
    install_main_application(221, "Lab");
    install_main_application(191, "Clinic");
    for (std::int32_t identity : {2, 0, -1}) {
        // All three rounds start the same application, so without this the first record would pass
        // for the later ones.
        std::filesystem::remove(prefix.drive_c() / "Clinic" / "launched.txt");
        ASSERT_TRUE(software_service::start_software(identity, "t").has_value());
        EXPECT_EQ(launch_recorded_in("Clinic"), (Launch{host("Clinic/app.sh"), {"/token=t"}})) << identity;
    }
    // One look at the end covers all three rounds, since nothing removes a record from Lab.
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
    // A blank, an empty token, a quote with a trailing backslash, and UTF-8 text with a tab. None
    // holds a line break, which the record could not show as one argument.
    for (std::string token : {"a b", "", "x\"y\\", "\xE4\xB8\xAD tab\tz"}) {
        std::filesystem::remove(prefix.drive_c() / "Lab" / "launched.txt");
        ASSERT_TRUE(software_service::start_software(1, token).has_value());
        EXPECT_EQ(launch_recorded_in("Lab"), (Launch{host("Lab/app.sh"), {"/token=" + token}})) << token;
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
    write_fake_application("Elsewhere", "quince.sh");
    // C:\Nowhere is not created, so the launch can only succeed if the folder is left out of the
    // path.
    register_application(61, "C:\\Nowhere", "C:\\Elsewhere\\quince.sh");
    ASSERT_TRUE(software_service::start_software_by_id(61).has_value());
    // A start by id passes no arguments, unlike a start by identity.
    EXPECT_EQ(launch_recorded_in("Elsewhere"), (Launch{host("Elsewhere/quince.sh"), {}}));

    // A PATH that ends in a backslash gets no second one.
    write_fake_application("Willow", "willow.sh");
    register_application(350, "C:\\Willow\\", "willow.sh");
    ASSERT_TRUE(software_service::start_software_by_id(350).has_value());
    EXPECT_EQ(launch_recorded_in("Willow"), (Launch{host("Willow/willow.sh"), {}}));
}

TEST_F(LaunchTest, StartByIdFailures)
{
    // Not in the table: no registry access at all.
    auto unknown = software_service::start_software_by_id(999);
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().message(), "BACKEND.START_NOT_SUPPORT");
    // The failure is returned without a single log record.
    EXPECT_TRUE(log.lines().empty());

    // In the table but not installed.
    auto missing = software_service::start_software_by_id(191);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), "BACKEND.MISSING_REGISTRY");

    // PATH without APP.
    register_application(357, "C:\\Yarrow", std::nullopt);
    // "Path" is there, so the key opens, but reading "App" fails; the caller gets the same text as
    // for a missing key, and the log tells them apart.
    auto no_app = software_service::start_software_by_id(357);
    ASSERT_TRUE(no_app.is_error());
    EXPECT_EQ(no_app.error().message(), "BACKEND.MISSING_REGISTRY");
    EXPECT_TRUE(log.contains("ERROR velk_lumora_lib::utils::registry - Get registry error: "));

    // Registered, but the program is not there: the system's text.
    register_application(3, "C:\\Spruce", "spruce.sh");
    // Both values are there but no script was written, so the failure comes from the start itself
    // and not from the registry.
    auto not_there = software_service::start_software_by_id(3);
    ASSERT_TRUE(not_there.is_error());
    EXPECT_EQ(not_there.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velk
