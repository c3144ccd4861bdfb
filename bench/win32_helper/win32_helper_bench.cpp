// Measures what the Windows side costs per call, in a prefix of its own (made on the first
// run under this program's folder, kept for the next):
//   registry read: hive reader | running helper | one `wine helper.exe key ...` per read
//   program start and wait: posix_spawn of /bin/true | helper `run` | `wine program.exe`
// Prints the median and the mean of each in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <fmt/format.h>

#include "platform/win32/helper_protocol.h"
#include "platform/windows_command_line.h"
#include "platform/wine/registry_wine.h"
#include "platform/wine/win32_helper.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_runtime.h"

// Times a registry read and a program start, each by several routes, and prints one row per route.
// The setup in main comes first: it points the environment at a private prefix, which spawned
// children inherit, creates that prefix if it is not ready, and starts one helper client. Each
// route is then a callback handed to report, which times it round by round. The routes that start
// a process themselves go through run_and_wait and judge success by its exit code.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velk::platform;

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The callback returns whether its round succeeded. The first failure prints FAILED and drops the
// times gathered so far, so a printed row covers successful rounds only.
void report(const char* name, int rounds, const std::function<bool()>& call)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!call()) {
            fmt::print("{:<46} FAILED\n", name);
            return;
        }
        times.push_back(milliseconds_since(start));
    }
    std::sort(times.begin(), times.end());
    double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    // With an even count this takes the upper of the two middle times: 20 rounds give index 10,
    // the 11th smallest.
    fmt::print("{:<46} median {:9.3f} ms  mean {:9.3f} ms  ({} rounds)\n", name, times[times.size() / 2], mean, rounds);
}

// Returns the child's exit code, or -1 if it could not be started or was ended by a signal. The
// arguments are taken by value because argv needs mutable pointers into strings that live until
// the spawn.
int run_and_wait(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors of the child are discarded so they don't mix with the table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Released before the result is checked, so both outcomes free it.
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path root = fs::absolute(fs::path(argv[0]).parent_path()) / "bench-prefix";
    ::setenv("WINEPREFIX", root.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    auto wine = wine_runtime::find_wine();
    if (!wine) {
        fmt::print("wine is not installed\n");
        return 1;
    }
    if (!wine_runtime::prefix_ready(root)) {
        fmt::print("making the prefix {} ...\n", root.string());
        if (auto made = wine_runtime::create_prefix(root); made.is_error()) {
            fmt::print("{}\n", made.error().message());
            return 1;
        }
    }
    // Started once, outside report, so the helper's own start-up is not part of its rows.
    auto started = win32_helper::Client::start(*wine, VELK_WIN32_HELPER_PATH, root);
    if (started.is_error()) {
        fmt::print("{}\n", started.error().message());
        return 1;
    }
    auto helper = started.release_value();
    // The helper's wineserver has the registry; make the hive files current for the reader.
    const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion";

    std::string program = WinePrefix(root).to_windows(VELK_EXIT_CODE_PROGRAM);
    fmt::print("registry read of HKLM\\{} (all values)\n", key);
    registry::WineRegistry hives([&] { return root; });
    // Widens each char on its own, which is correct only while the key is plain ASCII.
    std::u16string key16(key.begin(), key.end());
    report("  hive reader (system.reg, 1 open_key)", rounds, [&] {
        registry::KeyHandle handle = 0;
        if (hives.open_key(registry::kHkeyLocalMachine, key16.c_str(), 0, registry::kKeyRead, &handle) != 0)
            return false;
        // Closed within the timed call, so handles don't pile up over the rounds.
        hives.close_key(handle);
        return true;
    });
    report("  running helper (key request)", rounds, [&] {
        auto read = helper->read_key("HKLM", key);
        return read.has_value() && read.value().code == 0 && !read.value().values.empty();
    });
    // Slow routes run a quarter of the rounds but at least three: 20 gives 5, 8 gives 3.
    report("  one wine start per read", std::max(3, rounds / 4), [&] {
        return run_and_wait(
                   {wine->string(), VELK_WIN32_HELPER_PATH, "key", "HKLM", helper_protocol::encode_text(key)}) == 0;
    });

    fmt::print("program start and wait\n");
    report("  direct posix_spawn (/bin/true)", rounds, [&] { return run_and_wait({"/bin/true"}) == 0; });
    report("  running helper (run exit-code.exe 3010)", std::max(3, rounds / 4), [&] {
        auto run = helper->run(program, windows_command_line::build(program, {"3010"}));
        // A failed wait becomes 0, which doesn't match 3010 and so fails the row.
        return run.has_value() && run.value()->wait().value_or(0) == 3010;
    });
    report("  wine exit-code.exe 3010 (low byte only)", std::max(3, rounds / 4), [&] {
        // A Unix exit status keeps eight bits, so 3010 arrives as 194 (3010 - 11 * 256).
        return run_and_wait({wine->string(), VELK_EXIT_CODE_PROGRAM, "3010"}) == 3010 % 256;
    });
    return 0;
}
