#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestPrefix;
using testing::write_file;

void write_script(const fs::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool wait_for_file(const fs::path& path)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Running, not yet ended: a process that is gone or a zombie (whoever's) has ended.
bool is_alive(std::uint32_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

class ProcessTest : public ::testing::Test {
protected:
    TestPrefix m_prefix;
    fs::path m_folder = m_prefix.drive_c() / "Setup Files";
    void SetUp() override { fs::create_directories(m_folder); }
};

TEST_F(ProcessTest, PassesEachArgumentSeparatelyAndReportsTheExitCode)
{
    fs::path script = m_folder / "setup.exe";
    write_script(script, "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 7\n");

    const std::vector<std::string> arguments = {"/DIR=C:\\My Apps", "", "a\"b", "$HOME", "*"};
    auto child = process::start(m_prefix.windows(script), arguments);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_GT(child.value().id(), 0u);
    auto status = child.value().wait();
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status.value(), (process::ExitStatus{7, std::nullopt}));
    EXPECT_FALSE(status.value().success());
    EXPECT_EQ(lines_of(read_file(m_folder / "args")), arguments);
}

TEST_F(ProcessTest, ExitCodeZeroIsSuccessAndASignalIsNot)
{
    fs::path quiet = m_folder / "quiet";
    write_script(quiet, "exit 0\n");
    auto child = process::start(m_prefix.windows(quiet), {});
    ASSERT_TRUE(child.has_value());
    auto status = child.value().wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status.value().success());

    fs::path killed = m_folder / "killed";
    write_script(killed, "kill -KILL $$\n");
    auto victim = process::start(m_prefix.windows(killed), {});
    ASSERT_TRUE(victim.has_value());
    auto ended = victim.value().wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended.value(), (process::ExitStatus{std::nullopt, SIGKILL}));
    EXPECT_FALSE(ended.value().success());
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemText)
{
    auto missing = process::start(m_prefix.windows(m_folder / "missing.exe"), {"/S"});
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    fs::path not_executable = m_folder / "data.exe";
    write_file(not_executable, "#!/bin/sh\nexit 0\n");
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    auto denied = process::start(m_prefix.windows(not_executable), {});
    ASSERT_TRUE(denied.is_error());
    EXPECT_EQ(denied.error().message(), "Permission denied (os error 13)");

    auto detached = process::start_detached(m_prefix.windows(m_folder / "missing.exe"), {});
    ASSERT_TRUE(detached.is_error());
    EXPECT_EQ(detached.error().message(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, WindowsProgramsGoThroughWineFromThePath)
{
    TempDir tools;
    write_script(tools / "wine", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/wine-args\"\nexit 4\n");
    testing::ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");

    fs::path installer = m_folder / "setup.exe";
    write_file(installer, std::string("MZ\x90\0\x03", 5));
    EXPECT_TRUE(process::is_windows_program(installer));

    auto child = process::start(m_prefix.windows(installer), {"/S", "/D=C:\\x y"});
    ASSERT_TRUE(child.has_value()) << child.error().message();
    auto status = child.value().wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status.value().code, 4u);
    EXPECT_EQ(lines_of(read_file(tools / "wine-args")),
              (std::vector<std::string>{installer.string(), "/S", "/D=C:\\x y"}));

    // An executable that merely is not a PE file runs directly, even named ".exe".
    fs::path native = m_folder / "native.exe";
    write_script(native, "exit 0\n");
    EXPECT_FALSE(process::is_windows_program(native));
    EXPECT_FALSE(process::is_windows_program(m_folder / "absent.exe"));

    testing::ScopedEnv no_wine("PATH", "/nonexistent");
    auto without_wine = process::start(m_prefix.windows(installer), {});
    ASSERT_TRUE(without_wine.is_error());
    EXPECT_EQ(without_wine.error().message(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, DetachedStartLeavesNoChildNoStreamsNoDescriptors)
{
    // A descriptor this process leaves inheritable must not reach the application.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(::dup2(inheritable, 57), 57);

    fs::path report = m_folder / "report";
    fs::path app = m_folder / "app.exe";
    // The streams are read before the report file is opened, which would replace them.
    write_script(app, "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                      "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
                      "if [ -e /proc/$$/fd/57 ]; then inherited=leaked; else inherited=closed; fi\n"
                      "out=\"$(dirname \"$0\")/report\"\n"
                      "printf '%s\\n' \"$streams\" \"$session\" \"$inherited\" \"$@\" > \"$out.temp\"\n"
                      "mv \"$out.temp\" \"$out\"\n");

    auto pid = process::start_detached(m_prefix.windows(app), {"/token=a b"});
    ::close(57);
    ::close(inheritable);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    ASSERT_TRUE(wait_for_file(report));

    auto lines = lines_of(read_file(report));
    ASSERT_EQ(lines.size(), 6u) << read_file(report);
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_NE(lines[3], std::to_string(::getsid(0)));  // a session of its own
    EXPECT_EQ(lines[4], "closed");
    EXPECT_EQ(lines[5], "/token=a b");

    // Once the application has ended, this process has no child left to reap: neither the
    // helper that started it nor a zombie of the application.
    for (int attempt = 0; attempt < 200 && is_alive(pid.value()); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velk::platform
