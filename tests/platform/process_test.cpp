#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "os_error_text.h"
#include "platform/notices.h"
#include "platform/processor_id.h"
#ifndef _WIN32
#include "platform/wine/win32_helper.h"
#include "platform/wine/win32_helper_testing.h"
#endif
#include "test_support.h"
#include "under_wine.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestPrefix;
using testing::write_file;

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

#ifndef _WIN32
void write_script(const fs::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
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

// What Wine's creation leaves that the platform layer looks at: a registry and the system
// files.
constexpr const char* kMakePrefix = R"(make_prefix() {
  mkdir -p "$1/drive_c/windows/system32"
  printf 'WINE REGISTRY Version 2\n' > "$1/system.reg"
  for file in kernel32.dll kernelbase.dll wineboot.exe; do : > "$1/drive_c/windows/system32/$file"; done
}
)";

// A stand-in for wine that records how it was called: "wine wineboot -i" makes the prefix;
// "wine <helper>" speaks the helper's protocol, recording the requests it gets; it greets only
// while the file "silent" is absent beside it, and "wine wineboot -u" removes that file when
// "heals" is there.
constexpr const char* kFakeWine = R"(dir=$(dirname "$0")
if [ "$1" = wineboot ]; then
  echo "wineboot $2 $WINEPREFIX" >> "$dir/calls"
  if [ "$2" = -i ]; then make_prefix "$WINEPREFIX"; fi
  if [ "$2" = -u ] && [ -e "$dir/heals" ]; then rm -f "$dir/silent"; fi
  exit 0
fi
echo "helper $1 $WINEPREFIX" >> "$dir/calls"
if [ -e "$dir/silent" ]; then exit 1; fi
while read -r id verb rest; do
  case $verb in
    hello) echo "$id ok 1" ;;
    run) echo "$rest" >> "$dir/requests"; echo "$id started 42"; echo "$id exited 4294967295" ;;
    detach) echo "$rest" >> "$dir/requests"; echo "$id ok 43" ;;
    *) echo "$id error 87 unknown" ;;
  esac
done
)";

// The stand-in wine first on PATH and a helper file, while it lives; the files it writes
// lie beside them.
class FakeWine {
public:
    FakeWine()
        : m_path("PATH", m_tools.path().string() + ":/usr/bin:/bin")
        , m_helper("VELK_WIN32_HELPER", (m_tools / "velk-win32-helper.exe").string())
    {
        write_script(m_tools / "wine", std::string(kMakePrefix) + kFakeWine);
        write_file(m_tools / "velk-win32-helper.exe", "MZ");
    }
    fs::path operator/(const std::string& name) const { return m_tools / name; }

private:
    TempDir m_tools;
    testing::ScopedEnv m_path;
    testing::ScopedEnv m_helper;
};

TEST_F(ProcessTest, WindowsProgramsRunThroughTheHelperWithTheirExactCommandLine)
{
    FakeWine tools;

    fs::path installer = m_folder / "setup.exe";
    write_file(installer, std::string("MZ\x90\0\x03", 5));
    EXPECT_TRUE(process::is_windows_program(installer));
    std::string program = m_prefix.windows(installer);
    EXPECT_TRUE(process::needs_windows_side_preparation(program));

    auto child = process::start(program, {"/S", "/D=C:\\x y"});
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_EQ(child.value().id(), 42u);
    auto status = child.value().wait();
    ASSERT_TRUE(status.has_value()) << status.error().message();
    // The whole 32-bit code, where wine itself would pass on only its low byte.
    EXPECT_EQ(status.value().code, 0xFFFFFFFFu);
    EXPECT_FALSE(process::needs_windows_side_preparation(program));

    auto detached = process::start_detached(program, {"/token=a b"});
    ASSERT_TRUE(detached.has_value()) << detached.error().message();
    EXPECT_EQ(detached.value(), 43u);
    win32_helper::stop_shared_client();

    // The prefix was made once, then one helper served both starts.
    std::string prefix = m_prefix.root().string();
    EXPECT_EQ(lines_of(read_file(tools / "calls")),
              (std::vector<std::string>{"wineboot -i " + prefix,
                                        "helper " + (tools / "velk-win32-helper.exe").string() + " " + prefix}));
    // Program and command line, each a field of the protocol ("%20" is a blank).
    EXPECT_EQ(
        lines_of(read_file(tools / "requests")),
        (std::vector<std::string>{R"(C:\Setup%20Files\setup.exe "C:\Setup%20Files\setup.exe"%20/S%20/D=C:\x%20y)",
                                  R"(C:\Setup%20Files\setup.exe "C:\Setup%20Files\setup.exe"%20"/token=a%20b")"}));

    // An executable that merely is not a PE file runs directly, even named ".exe".
    fs::path native = m_folder / "native.exe";
    write_script(native, "exit 0\n");
    EXPECT_FALSE(process::is_windows_program(native));
    EXPECT_FALSE(process::is_windows_program(m_folder / "absent.exe"));

    testing::ScopedEnv no_wine("PATH", "/nonexistent");
    auto without_wine = process::start(program, {});
    ASSERT_TRUE(without_wine.is_error());
    EXPECT_EQ(without_wine.error().message(), "Cannot run the Windows program " + program + ": wine is not installed.");
}

TEST_F(ProcessTest, AHelperThatDoesNotAnswerHasItsPrefixUpdatedOnceBeforeItIsStartedAgain)
{
    FakeWine tools;
    std::vector<std::string> notices;
    notices::set_sink([&](const std::string& text) { notices.push_back(text); });

    for (bool heals : {true, false}) {
        SCOPED_TRACE(heals ? "the update heals the prefix" : "the prefix stays broken");
        // A prefix of its own: each prefix gets its one update in a process.
        TestPrefix prefix;
        std::string root = prefix.root().string();
        std::string make_prefix = std::string(kMakePrefix) + "make_prefix '" + root + "'\n";
        ASSERT_EQ(std::system(make_prefix.c_str()), 0);
        write_file(prefix.root() / ".update-timestamp", "1676758571\n");
        fs::path installer = prefix.drive_c() / "setup.exe";
        write_file(installer, std::string("MZ\x90\0\x03", 5));
        std::string program = prefix.windows(installer);
        write_file(tools / "silent", "");
        if (heals)
            write_file(tools / "heals", "");
        else
            fs::remove(tools / "heals");
        fs::remove(tools / "calls");
        notices.clear();

        auto first = process::start(program, {});
        auto second = process::start(program, {});
        win32_helper::stop_shared_client();

        std::string helper_call = "helper " + (tools / "velk-win32-helper.exe").string() + " " + root;
        std::vector<std::string> calls = {helper_call, "wineboot -u " + root, helper_call};
        if (heals) {
            EXPECT_TRUE(first.has_value()) << first.error().message();
            EXPECT_TRUE(second.has_value()) << second.error().message();
        } else {
            ASSERT_TRUE(first.is_error());
            EXPECT_EQ(first.error().message(), "The Windows helper did not answer.");
            ASSERT_TRUE(second.is_error());
            EXPECT_EQ(second.error().message(), "The Windows helper did not answer.");
            // Tried once: the second start goes without another update.
            calls.push_back(helper_call);
        }
        EXPECT_EQ(lines_of(read_file(tools / "calls")), calls);
        EXPECT_EQ(notices, std::vector<std::string>{"The Windows helper did not answer; updating the Wine prefix " +
                                                    root + " (wineboot -u)"});
        // Without the stamp Wine copies its system files again.
        EXPECT_FALSE(fs::exists(prefix.root() / ".update-timestamp"));
    }
    notices::set_sink({});
}

TEST_F(ProcessTest, WaitedChildrenInheritOnlyTheStandardStreams)
{
    // A descriptor this process leaves inheritable (a log file, a client's socket) must not
    // reach an installer, or the other end would wait for as long as the installer runs.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(::dup2(inheritable, 57), 57);
    fs::path setup = m_folder / "setup.exe";
    write_script(setup, "if [ -e /proc/$$/fd/57 ]; then exit 3; fi\n"
                        "[ -e /proc/$$/fd/0 ] && [ -e /proc/$$/fd/1 ] && [ -e /proc/$$/fd/2 ] || exit 4\n");
    auto child = process::start(m_prefix.windows(setup), {});
    ::close(57);
    ::close(inheritable);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_EQ(child.value().wait().value(), (process::ExitStatus{0, std::nullopt}));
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

#else
// On Windows every child is a Windows program started by CreateProcessW; the child here
// (process-test-child.exe, built beside this test) records what it was handed.

// The Windows codes of the start failures below.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kBadExeFormat = 193;
// What a child ended by end_child exits with (ERROR_PROCESS_ABORTED).
constexpr std::uint32_t kEndedCode = 1067;

fs::path test_child()
{
    std::wstring own(32768, L'\0');
    own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
    return fs::path(own).parent_path() / "process-test-child.exe";
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_folder);
        fs::copy_file(test_child(), m_folder / "setup.exe");
    }
    // The child's record, once it is complete: its process id, then its command line.
    std::vector<std::string> wait_for_record() const
    {
        EXPECT_TRUE(wait_for_file(m_record));
        return lines_of(read_file(m_record));
    }

    TestPrefix m_prefix;
    fs::path m_folder = m_prefix.drive_c() / "Setup Files";
    fs::path m_record = m_prefix.drive_c() / "record.txt";
    std::string m_program = m_prefix.windows(m_folder / "setup.exe");
    testing::ScopedEnv m_record_variable{"VELK_PROCESS_CHILD_RECORD", m_record.string()};
};

TEST_F(ProcessTest, TheChildSeesItsExactCommandLineAndTheParentItsWholeExitCode)
{
    // The codes an installer ends with that do not fit the low byte that Wine's own exit
    // status passes on: "reboot required", codes of 256 and 512, and -1.
    for (std::uint32_t code : {0u, 3010u, 256u, 512u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        fs::remove(m_record);
        testing::ScopedEnv exit_code("VELK_PROCESS_CHILD_EXIT", std::to_string(code));
        auto child = process::start(m_program, {"/S", "/D=C:\\My Apps"});
        ASSERT_TRUE(child.has_value()) << child.error().message();
        auto status = child.value().wait();
        ASSERT_TRUE(status.has_value()) << status.error().message();
        EXPECT_EQ(status.value(), (process::ExitStatus{code, std::nullopt}));
        EXPECT_EQ(status.value().success(), code == 0);
        // "/D=" last and unquoted, blanks and all, as NSIS reads it.
        EXPECT_EQ(wait_for_record(), (std::vector<std::string>{std::to_string(child.value().id()),
                                                               "\"" + m_program + "\" /S /D=C:\\My Apps"}));
    }
}

TEST_F(ProcessTest, DetachedStartHandsTheApplicationItsCommandLine)
{
    auto pid = process::start_detached(m_program, {"/token=a b"});
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    EXPECT_EQ(wait_for_record(),
              (std::vector<std::string>{std::to_string(pid.value()), "\"" + m_program + "\" \"/token=a b\""}));
}

// A handle this process leaves inheritable (a log file, a client's socket) must not reach an
// installer or the application, or the other end would wait for as long as they run.
TEST_F(ProcessTest, ChildrenInheritNoHandleOfThisProcess)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    testing::ScopedEnv probe("VELK_PROCESS_CHILD_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(event)));
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "waited for");
        fs::remove(m_record);
        if (detached) {
            ASSERT_TRUE(process::start_detached(m_program, {}).has_value());
        } else {
            auto child = process::start(m_program, {});
            ASSERT_TRUE(child.has_value()) << child.error().message();
            ASSERT_TRUE(child.value().wait().has_value());
        }
        auto record = wait_for_record();
        ASSERT_EQ(record.size(), 3u);
        EXPECT_EQ(record[2], "not inherited");
    }
    ::CloseHandle(event);
}

TEST_F(ProcessTest, EndChildEndsARunningChild)
{
    testing::ScopedEnv sleep("VELK_PROCESS_CHILD_SLEEP_MS", "60000");
    auto child = process::start(m_program, {});
    ASSERT_TRUE(child.has_value()) << child.error().message();
    wait_for_record();  // started and running
    ASSERT_TRUE(process::end_child(child.value().id()).has_value());
    auto status = child.value().wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status.value(), (process::ExitStatus{kEndedCode, std::nullopt}));
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemText)
{
    auto missing = process::start(m_prefix.windows(m_folder / "missing.exe"), {"/S"});
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), testing::os_error_text("", kFileNotFound));

    fs::path not_a_program = m_folder / "data.exe";
    write_file(not_a_program, "not a program\n");
    auto refused = process::start(m_prefix.windows(not_a_program), {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), testing::os_error_text("", kBadExeFormat));

    auto detached = process::start_detached(m_prefix.windows(m_folder / "missing.exe"), {});
    ASSERT_TRUE(detached.is_error());
    EXPECT_EQ(detached.error().message(), testing::os_error_text("", kFileNotFound));
}

TEST(ProcessorId, TheQueryRunsWmicAndCapturesItsList)
{
    auto output = processor_id::query();
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(output.value().exit_code, 0u);
    ASSERT_FALSE(output.value().standard_output.empty());
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine's wmic ignores /format:list (it prints a table) and writes UTF-16 with a "
                        "byte-order mark into a pipe, so no line begins with ProcessorId= there";
    auto id = processor_id::parse_list_output(processor_id::decode_output(output.value().standard_output));
    ASSERT_TRUE(id.has_value()) << output.value().standard_output;
    EXPECT_EQ(id->size(), 16u) << *id;
}

TEST(ProcessPosixOnly, SignalsHelperAndDescriptors)
{
    GTEST_SKIP() << "signals, the Wine-side helper and descriptors are the Linux implementation's: on "
                    "Windows a child ends only with an exit code and starts without a helper (handles: "
                    "ChildrenInheritNoHandleOfThisProcess)";
}
#endif

}  // namespace
}  // namespace velk::platform
