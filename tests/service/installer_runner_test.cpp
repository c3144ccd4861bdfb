#include "service/task/task_service.h"

#include <chrono>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os_error_text.h"
#include "platform/process.h"
#include "test_support.h"

namespace velk::service::task_service {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TestPrefix;
using Args = std::vector<std::string>;

constexpr const char* kTarget = "velk_lumora_lib::service::task_service";
const Args kSilent = {"/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk", "/DisableInstallQuenby"};
constexpr int kKillSignal = 9;  // SIGKILL, a number that Windows has no name for

// Joins whole lists in the order given; a single switch has to be wrapped in braces of its own to
// count as a list.
Args concat(std::initializer_list<Args> parts)
{
    Args all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One row of the argument table: the four inputs of build_installer_args, and the full list it
// must return, in order.
struct ArgsCase {
    std::int32_t id;
    std::string name;
    std::string install_path;
    std::string language;
    Args expected;
};

TEST(BuildInstallerArgs, FollowsTheRulesOfEachId)
{
    // The rows differ in two ways: which switches are added and which folder is appended. Id 1
    // gets no silent switches and, like 221, the install path as it stands. Id 191 appends its
    // name and also passes it as /PackageName. Ids 7, 93 and 211 append a fixed folder that is not
    // their name: "D:\Apps\" with id 7 becomes D:\Apps\MILRO, with one backslash between the
    // parts. Both /DIR and /D carry the same folder, and /D comes last.
    const std::vector<ArgsCase> cases = {
        {221, "Lab", "D:\\Apps", "xx", concat({{"/LANG=xx"}, kSilent, {"/DIR=D:\\Apps", "/D=D:\\Apps"}})},
        {1, "Alder", "D:\\Apps", "en", {"/LANG=en", "/DIR=D:\\Apps", "/D=D:\\Apps"}},
        {191, "Quenby Clinic", "D:\\My Apps", "zh",
         concat({{"/LANG=zh"},
                 kSilent,
                 {"/PackageName=Quenby Clinic", "/DIR=D:\\My Apps\\Quenby Clinic", "/D=D:\\My Apps\\Quenby Clinic"}})},
        {183, "Tansy", "D:\\Apps", "en",
         concat({{"/LANG=en"},
                 kSilent,
                 {"/NOICONS", "/MERGETASKS=!desktopicon", "/DIR=D:\\Apps\\Tansy", "/D=D:\\Apps\\Tansy"}})},
        {211, "Milro", "D:\\Apps", "en",
         concat({{"/LANG=en"}, kSilent, {"/DIR=D:\\Apps\\MILRO3", "/D=D:\\Apps\\MILRO3"}})},
        {93, "Milro K48", "D:\\Apps", "en",
         concat(
             {{"/LANG=en"},
              kSilent,
              {"/NOICONS", "/MERGETASKS=!desktopicon", "/DIR=D:\\Apps\\MILRO3k48tqz", "/D=D:\\Apps\\MILRO3k48tqz"}})},
        {7, "Juniper", "D:\\Apps\\", "en",
         concat({{"/LANG=en"},
                 kSilent,
                 {"/NOICONS", "/MERGETASKS=!desktopicon", "/DIR=D:\\Apps\\MILRO", "/D=D:\\Apps\\MILRO"}})},
        // Any other id: install path as stored but with backslashes only (no "/" of it can read
        // as a switch), desktop-icon switches, empty language kept.
        {350, "Willow", "D:/Apps/", "",
         concat({{"/LANG="}, kSilent, {"/NOICONS", "/MERGETASKS=!desktopicon", "/DIR=D:\\Apps\\", "/D=D:\\Apps\\"}})},
    };
    // The trace adds the id to a failure message, since all rows share one assertion.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.id);
        EXPECT_EQ(build_installer_args(test.id, test.name, test.install_path, test.language), test.expected);
    }
}

TEST(InstallerExit, TextsShowTheCodeUnsignedInTheLogAndSignedInTheFailure)
{
    using platform::process::ExitStatus;
    EXPECT_EQ(describe_exit(ExitStatus{0, std::nullopt}), "ExitStatus(ExitStatus(0))");
    EXPECT_EQ(describe_exit(ExitStatus{3010, std::nullopt}), "ExitStatus(ExitStatus(3010))");
    EXPECT_EQ(describe_exit(ExitStatus{0xFFFFFFFFu, std::nullopt}), "ExitStatus(ExitStatus(4294967295))");
    EXPECT_EQ(describe_exit(ExitStatus{std::nullopt, kKillSignal}), "ExitStatus(signal: 9)");
    EXPECT_EQ(installer_failure_text(ExitStatus{1, std::nullopt}), "安装失败，code: 1");
    EXPECT_EQ(installer_failure_text(ExitStatus{3010, std::nullopt}), "安装失败，code: 3010");
    EXPECT_EQ(installer_failure_text(ExitStatus{0xFFFFFFFFu, std::nullopt}), "安装失败，code: -1");
    EXPECT_EQ(installer_failure_text(ExitStatus{std::nullopt, kKillSignal}), "安装失败，signal: 9");
}

class RunInstallerTest : public ::testing::Test {
protected:
    TestPrefix m_prefix;
    LogCapture m_log;
    Guarded<models::InstallContext> m_context{models::InstallContext{}};
    // Initialised from m_prefix, so it must stay declared after it: members are built in the order
    // of declaration.
    fs::path m_folder = m_prefix.drive_c() / "pkg";

    void SetUp() override { fs::create_directories(m_folder); }

    // The platform's fake installer as <name> in the folder, with its behaviour (delay_ms,
    // exit_code) beside it.
    std::string fake_installer(const std::string& name, const nlohmann::json& behaviour)
    {
        fs::path path = m_folder / name;
        testing::write_file(path, testing::read_file(VELK_FAKE_INSTALLER));
        fs::permissions(path, fs::perms::owner_all);
        testing::write_file(m_folder / (name + ".json"), behaviour.dump());
        return m_prefix.windows(path);
    }

    // Writes a shell script that plays the installer and returns its Windows path, the form in
    // which the tests hand a program to run_installer. A second call with the same name replaces
    // the first script.
    std::string script(const std::string& name, const std::string& body)
    {
        fs::path path = m_folder / name;
        testing::write_file(path, "#!/bin/sh\n" + body);
        // Without the execute permission the system would refuse to start the script.
        fs::permissions(path, fs::perms::owner_all);
        return m_prefix.windows(path);
    }

    // Returns a copy taken under the lock, so a test can compare it while the session thread still
    // uses the context.
    std::vector<std::uint32_t> running() { return m_context.lock()->running_installer_ids; }
};

TEST_F(RunInstallerTest, HoldsThePidWhileTheInstallerRunsAndLogsEachStep)
{
    // The installer runs for a while after it has noted its arguments.
    std::string installer = fake_installer("setup.exe", {{"delay_ms", 1500}});
    Result<void> result = Error("not run");
    std::thread session([&] { result = run_installer(installer, {"/LANG=en", "/DIR=C:\\My Apps"}, m_context); });

    for (int attempt = 0; attempt < 1000 && !fs::exists(m_folder / "setup.exe.record"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::uint32_t> held = running();
    ASSERT_EQ(held.size(), 1u);

    session.join();
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(m_log.lines(), (std::vector<std::string>{
                                 std::string("INFO ") + kTarget + " - run: " + installer + " /LANG=en /DIR=C:\\My Apps",
                                 std::string("INFO ") + kTarget + " - pid: " + std::to_string(held[0]),
                                 std::string("INFO ") + kTarget + " - Install return code: ExitStatus(ExitStatus(0))",
                             }));
}

TEST_F(RunInstallerTest, FailsOnAnyOtherEnd)
{
    struct FailureCase {
        std::string body;
        std::string failure;
        std::string return_code;
    };
    // An exit code, or (where the system has signals) a shell script's body.
    const std::vector<FailureCase> cases = {
        {"1", "安装失败，code: 1", "ExitStatus(ExitStatus(1))"},
        {"255", "安装失败，code: 255", "ExitStatus(ExitStatus(255))"},
#ifdef _WIN32
        // The whole 32-bit code, shown signed in the failure.
        {"-1", "安装失败，code: -1", "ExitStatus(ExitStatus(4294967295))"},
        {"3221225477", "安装失败，code: -1073741819", "ExitStatus(ExitStatus(3221225477))"},
#else
        {"kill -KILL $$\n", "安装失败，signal: 9", "ExitStatus(signal: 9)"},
#endif
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.body);
        const bool is_code = test.body.find(' ') == std::string::npos;
        std::string installer = is_code ? fake_installer("setup.exe", {{"exit_code", std::stoll(test.body)}})
                                        : script("setup.exe", test.body);
        auto result = run_installer(installer, {}, m_context);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), test.failure);
        EXPECT_TRUE(m_log.has(std::string("INFO ") + kTarget + " - Install return code: " + test.return_code));
        EXPECT_TRUE(running().empty());
    }
}

TEST_F(RunInstallerTest, AStartFailureIsTheSystemTextAndAddsNoPid)
{
    auto result = run_installer(m_prefix.windows(m_folder / "missing.exe"), {"/S"}, m_context);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), testing::os_error_text("No such file or directory (os error 2)", 2));
    EXPECT_TRUE(running().empty());
    EXPECT_FALSE(m_log.contains("pid: "));
    EXPECT_FALSE(m_log.contains("Install return code"));
}

TEST_F(RunInstallerTest, EndingTheInstallerEndsWhatItStartedToo)
{
#ifdef _WIN32
    GTEST_SKIP() << "the installer here is a POSIX shell script that starts a program in the background and the "
                    "test follows it through /proc; the Windows build ends an installer's programs with its job";
#else
    // The installer starts a program of its own, reports both ids and waits for ever.
    std::string installer = script("setup.exe", "sleep 600 &\n"
                                                "echo \"$$ $!\" > \"$(dirname \"$0\")/pids.temp\"\n"
                                                "mv \"$(dirname \"$0\")/pids.temp\" \"$(dirname \"$0\")/pids\"\n"
                                                "wait\n");
    Result<void> result = Error("not run");
    std::thread session([&] { result = run_installer(installer, {}, m_context); });
    for (int attempt = 0; attempt < 1000 && !fs::exists(m_folder / "pids"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::istringstream pids(testing::read_file(m_folder / "pids"));
    pid_t installer_pid = 0;
    pid_t child_pid = 0;
    pids >> installer_pid >> child_pid;
    ASSERT_GT(child_pid, 0);

    EXPECT_TRUE(platform::process::end_child(static_cast<std::uint32_t>(installer_pid)).has_value());
    session.join();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "安装失败，signal: 9");
    // The program it started was not our child: it is gone, or a zombie nobody reaps here.
    bool child_gone = false;
    for (int attempt = 0; attempt < 500 && !child_gone; ++attempt) {
        std::string stat = testing::read_file("/proc/" + std::to_string(child_pid) + "/stat");
        child_gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(child_gone);
    // Once waited for, the id reaches nothing any more.
    EXPECT_TRUE(platform::process::end_child(static_cast<std::uint32_t>(installer_pid)).has_value());
#endif
}

// Drive D: of the prefix on a file system of its own with 1 MiB; a package of 2 MiB on C:.
class InstallRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "the small disk is a tmpfs mounted as a drive of the Wine prefix (Linux)";
#else
        fs::create_directories(m_small_disk);
        std::string mount = "mount -t tmpfs -o size=1m velk-small-disk '" + m_small_disk.string() + "' 2>/dev/null";
        if (::geteuid() != 0 || std::system(mount.c_str()) != 0)
            GTEST_SKIP() << "mounting a small disk needs root";
        m_mounted = true;
        fs::create_symlink(m_small_disk, m_prefix.root() / "dosdevices" / "d:");
        testing::write_file(m_prefix.drive_c() / "pkg" / "setup.exe", std::string(2 << 20, 'x'));
#endif
    }
    void TearDown() override
    {
        if (m_mounted) {
            std::string unmount = "umount '" + m_small_disk.string() + "'";
            EXPECT_EQ(std::system(unmount.c_str()), 0);
        }
    }

    TestPrefix m_prefix;
    LogCapture m_log;
    fs::path m_small_disk = m_prefix.root() / "small-disk";
    bool m_mounted = false;
    std::string m_package = "C:\\pkg\\setup.exe";
};

TEST_F(InstallRoomTest, AFullTargetDiskIsSaidAsSuchBeforeAndAfterTheInstaller)
{
    const std::string disk_full = "No space left on device (os error 28)";
    // The target folder has not been created, so the check has to find the disk from a path that
    // does not exist yet.
    auto before = check_room_for_install(m_package, "D:\\VELK Apps");
    ASSERT_TRUE(before.is_error());
    EXPECT_EQ(before.error().message(), disk_full);
    EXPECT_TRUE(m_log.contains("Not enough free space for C:\\pkg\\setup.exe on the disk of D:\\VELK Apps: 2097152 "
                               "bytes needed"));
    // The installer's own code 2 is replaced by the disk-full text, because the package still does
    // not fit on the target.
    EXPECT_EQ(installer_failure_on(Error("安装失败，code: 2"), m_package, "D:\\VELK Apps").message(), disk_full);

    // With room, the installer's own failure stands; sizes that cannot be learnt do not stop it.
    EXPECT_TRUE(check_room_for_install(m_package, "C:\\VELK Apps").has_value());
    EXPECT_EQ(installer_failure_on(Error("安装失败，code: 2"), m_package, "C:\\VELK Apps").message(),
              "安装失败，code: 2");
    // Two sizes that cannot be learnt: a package that does not exist, and a drive letter the
    // prefix does not map. Both let the install go on.
    EXPECT_TRUE(check_room_for_install("C:\\pkg\\missing.exe", "D:\\VELK Apps").has_value());
    EXPECT_TRUE(check_room_for_install(m_package, "Q:\\VELK Apps").has_value());
}

}  // namespace
}  // namespace velk::service::task_service
