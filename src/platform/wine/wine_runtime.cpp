#include "platform/wine/wine_runtime.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/wine/child_spawn.h"
#include "platform/wine/wine_environment.h"
#include "platform/wine/wine_prefix_state.h"

namespace velk::platform::wine_runtime {
namespace {

namespace fs = std::filesystem;

bool read_exact(int fd, off_t offset, void* buffer, size_t size)
{
    ssize_t count;
    do {
        count = ::pread(fd, buffer, size, offset);
    } while (count < 0 && errno == EINTR);
    return count == static_cast<ssize_t>(size);
}

bool is_elf32(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[5] = {};
    bool elf32 = read_exact(fd, 0, header, sizeof header) && header[0] == 0x7f && header[1] == 'E' &&
                 header[2] == 'L' && header[3] == 'F' && header[4] == 1;
    ::close(fd);
    return elf32;
}

// Whether some process holds a write lock on the file.
bool is_locked(const fs::path& lock_file)
{
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool locked = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

namespace state = wine_prefix_state;

// One making or update of a prefix at a time in this process: a caller that waited finds
// the prefix made.
std::mutex g_making;

// A creation has no time limit: it takes from seconds to minutes, and nothing of Windows can
// go on without it. An update is tried where a registry read may wait for it, so it has one.
constexpr auto kUpdateLimit = std::chrono::seconds(180);
// The wineserver saves the registry a few seconds after the last program of the prefix.
constexpr auto kSaveLimit = std::chrono::seconds(120);
constexpr auto kServerEndLimit = std::chrono::seconds(60);

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Runs `wine wineboot <flag>` for the prefix and waits for it, within limit when one is given
// (after it the run is ended). Answers wine's exit code, or -1 for a run that a signal ended.
Result<int> run_wineboot(const fs::path& prefix_root, const char* flag, std::optional<std::chrono::seconds> limit)
{
    auto wine = find_wine();
    if (!wine)
        return Error::from_errno(ENOENT);
    auto environment = wine_environment::for_prefix(prefix_root);
    auto environment_pointers = c_string_pointers(environment);
    std::vector<std::string> arguments = {wine->string(), "wineboot", flag};
    auto argv = c_string_pointers(arguments);

    // wineboot's output is of no use to the user, and a wineserver that it starts must not
    // keep this process's descriptors.
    ChildSpawn child;
    posix_spawn_file_actions_addopen(child.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(child.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(child.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    child.new_process_group();
    pid_t pid = TRY(child.spawn(arguments[0].c_str(), argv.data(), environment_pointers.data()));

    int status = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit)
        deadline = std::chrono::steady_clock::now() + *limit;
    while (true) {
        pid_t waited = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR)
            return Error::from_errno(errno);
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return Error(fmt::format("wineboot {} did not end within {} s", flag, limit->count()));
        }
        if (waited == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void> write_mark(const fs::path& prefix_root, std::string_view mark, std::string_view text)
{
    auto file = TRY(open_resolved_for_writing(prefix_root / mark, WriteMode::truncate));
    TRY(file->append(text));
    return file->close();
}

Result<void> create_unlocked(const fs::path& prefix_root)
{
    std::error_code error;
    fs::create_directories(prefix_root, error);
    // Written before Wine writes anything, so that a creation cut short is known for ours.
    TRY(write_mark(prefix_root, state::kStartedMark,
                   "VELK Lumora began making this Wine prefix; it is finished once .velk-prefix-made is here.\n"));
    int code = TRY(run_wineboot(prefix_root, "-i", std::nullopt));
    if (code != 0)
        return Error(fmt::format("Creating the Wine prefix {} failed (exit code {})", prefix_root.string(), code));
    // The new registry reaches system.reg when the wineserver saves it, a few seconds
    // after wineboot has ended (when nothing else keeps the server up).
    if (!wait_until([&] { return fs::exists(prefix_root / "system.reg"); }, kSaveLimit))
        return Error(fmt::format("Creating the Wine prefix {} failed (no system.reg)", prefix_root.string()));
    if (auto lack = state::what_wine_lacks(state::inspect(prefix_root)))
        return Error(fmt::format("Creating the Wine prefix {} failed ({})", prefix_root.string(), *lack));
    return write_mark(prefix_root, state::kMadeMark, "VELK Lumora made this Wine prefix.\n");
}

// A wineserver still up for the prefix would write its registry into what is made now, and
// Wine looks at its update stamp only when a new wineserver starts.
Result<void> wait_for_wineserver_end(const fs::path& prefix_root)
{
    if (!wait_until([&] { return !wineserver_running(prefix_root); }, kServerEndLimit))
        return Error(fmt::format("The Wine prefix {} is still in use by Wine. End its programs ('wineserver -k' with "
                                 "WINEPREFIX={}) and try again.",
                                 prefix_root.string(), prefix_root.string()));
    return {};
}

Result<void> update_unlocked(const fs::path& prefix_root)
{
    TRY(wait_for_wineserver_end(prefix_root));
    // Without the stamp Wine takes itself for upgraded: it copies the system files again and
    // wineboot refills the registry where it lacks Wine's own keys. Files and settings of
    // the user's stay as they are.
    std::error_code error;
    fs::remove(prefix_root / ".update-timestamp", error);
    int code = TRY(run_wineboot(prefix_root, "-u", kUpdateLimit));
    if (code != 0)
        return Error(fmt::format("Updating the Wine prefix {} failed (exit code {})", prefix_root.string(), code));
    return {};
}

// What a creation that did not finish wrote: Wine's system folder, the registry and the
// update stamp. Everything else stays, such as a download that the session put on drive C:
// before it came to run an installer; the creation writes it all again.
Result<void> remove_creation_leftovers(const fs::path& prefix_root)
{
    for (const char* entry : {"drive_c/windows", "system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
        std::error_code error;
        fs::remove_all(prefix_root / entry, error);
        if (error)
            return Error::from_error_code(error);
    }
    return {};
}

// A prefix of ours that was made and has been damaged since holds what the user installed
// into it: it is not emptied but updated over what it holds, with a system.reg that Wine
// cannot read kept beside it as system.reg.damaged.
Result<void> make_again_in_place(const fs::path& prefix_root, const state::Facts& facts)
{
    if (facts.system_reg_unreadable) {
        std::error_code error;
        fs::rename(prefix_root / "system.reg", prefix_root / "system.reg.damaged", error);
        if (error)
            return Error::from_error_code(error);
    }
    TRY(update_unlocked(prefix_root));
    wait_until([&] { return fs::exists(prefix_root / "system.reg"); }, kSaveLimit);
    if (auto lack = state::what_wine_lacks(state::inspect(prefix_root)))
        return Error(fmt::format("Making the Wine prefix {} again failed ({})", prefix_root.string(), *lack));
    return {};
}

}  // namespace

std::optional<fs::path> find_wine()
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t end = folders.find(':');
        fs::path candidate = fs::path(folders.substr(0, end).empty() ? "." : folders.substr(0, end)) / "wine";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(end + 1);
    }
}

std::optional<std::uint16_t> pe_machine(const fs::path& host_path)
{
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::uint16_t> machine;
    unsigned char dos[64] = {};
    if (read_exact(fd, 0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
        std::uint32_t pe_offset =
            dos[0x3c] | dos[0x3d] << 8 | dos[0x3e] << 16 | static_cast<std::uint32_t>(dos[0x3f]) << 24;
        unsigned char pe[6] = {};
        if (read_exact(fd, static_cast<off_t>(pe_offset), pe, sizeof pe) && pe[0] == 'P' && pe[1] == 'E' &&
            pe[2] == 0 && pe[3] == 0)
            machine = static_cast<std::uint16_t>(pe[4] | pe[5] << 8);
    }
    ::close(fd);
    return machine;
}

bool can_run_32bit()
{
    // The loaders that 32-bit Wine packages install (Debian's wine32, multiarch and
    // classic layouts); the 64-bit-only package has none of them.
    static const std::array<const char*, 4> loaders = {"/usr/lib/wine/wine", "/usr/lib/i386-linux-gnu/wine/wine",
                                                       "/usr/lib32/wine/wine", "/usr/bin/wine32"};
    for (const char* loader : loaders)
        if (is_elf32(loader))
            return true;
    return false;
}

bool wineserver_running(const fs::path& prefix_root)
{
    struct stat status { };
    if (::stat(prefix_root.c_str(), &status) != 0)
        return false;
    std::string server = fmt::format("server-{:x}-{:x}", static_cast<unsigned long long>(status.st_dev),
                                     static_cast<unsigned long long>(status.st_ino));
    // Wine keeps its server folders under /tmp/.wine-<uid>, or, for root, in a folder that
    // mkdtemp named /tmp/wine-XXXXXX.
    std::vector<fs::path> candidates = {fs::path(fmt::format("/tmp/.wine-{}", ::getuid())) / server};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        if (entry.path().filename().string().starts_with("wine-"))
            candidates.push_back(entry.path() / server);
    }
    for (const auto& folder : candidates) {
        if (is_locked(folder / "lock"))
            return true;
    }
    return false;
}

bool prefix_ready(const fs::path& prefix_root)
{
    return state::assess(state::inspect(prefix_root)).verdict == state::Verdict::Made;
}

bool needs_making(const fs::path& prefix_root)
{
    auto verdict = state::assess(state::inspect(prefix_root)).verdict;
    return verdict == state::Verdict::Unmade || verdict == state::Verdict::HalfMade ||
           verdict == state::Verdict::DamagedOurs;
}

Result<void> create_prefix(const fs::path& prefix_root)
{
    std::lock_guard lock(g_making);
    return create_unlocked(prefix_root);
}

Result<void> update_prefix(const fs::path& prefix_root)
{
    std::lock_guard lock(g_making);
    return update_unlocked(prefix_root);
}

Result<void> make_ready(const fs::path& prefix_root, const std::function<void(const PrefixMaking&)>& on_making)
{
    std::lock_guard lock(g_making);
    auto facts = state::inspect(prefix_root);
    auto assessment = state::assess(facts);
    switch (assessment.verdict) {
    case state::Verdict::Made:
        return {};
    case state::Verdict::BrokenForeign:
        return state::foreign_prefix_error(prefix_root, facts);
    case state::Verdict::Unmade:
        if (on_making)
            on_making({prefix_root.string(), std::nullopt});
        return create_unlocked(prefix_root);
    case state::Verdict::HalfMade:
    case state::Verdict::DamagedOurs:
        break;
    }
    if (on_making)
        on_making({prefix_root.string(), assessment.fault});
    TRY(wait_for_wineserver_end(prefix_root));
    if (assessment.verdict == state::Verdict::HalfMade) {
        TRY(remove_creation_leftovers(prefix_root));
        return create_unlocked(prefix_root);
    }
    return make_again_in_place(prefix_root, facts);
}

std::optional<Error> cannot_run(const fs::path& host_path, const std::string& windows_path)
{
    if (!find_wine())
        return Error(fmt::format("Cannot run the Windows program {}: wine is not installed.", windows_path));
    auto machine = pe_machine(host_path);
    if (machine && *machine == kMachineI386 && !can_run_32bit())
        return Error(fmt::format("Cannot run the Windows program {}: it is a 32-bit program and this system cannot "
                                 "run 32-bit Windows programs (no 32-bit Wine).",
                                 windows_path));
    return std::nullopt;
}

}  // namespace velk::platform::wine_runtime
