#include "platform/wine_runtime.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/child_spawn.h"
#include "platform/wine_environment.h"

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
    std::error_code error;
    return fs::is_regular_file(prefix_root / "system.reg", error);
}

Result<void> create_prefix(const fs::path& prefix_root)
{
    auto wine = find_wine();
    if (!wine)
        return Error::from_errno(ENOENT);
    std::error_code error;
    fs::create_directories(prefix_root, error);

    auto environment = wine_environment::for_prefix(prefix_root);
    auto environment_pointers = c_string_pointers(environment);

    std::string wine_text = wine->string();
    std::array<std::string, 3> arguments = {wine_text, "wineboot", "-i"};
    std::array<char*, 4> argv = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};

    // wineboot's output is of no use to the user, and a wineserver that it starts must not
    // keep this process's descriptors.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int code = ::posix_spawn(&pid, wine_text.c_str(), &actions, nullptr, argv.data(), environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0)
        return Error::from_errno(code);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
    // The new registry reaches system.reg when the wineserver saves it, a few seconds
    // after wineboot has ended (when nothing else keeps the server up).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !prefix_ready(prefix_root) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !prefix_ready(prefix_root))
        return Error(fmt::format("Creating the Wine prefix {} failed (exit code {})", prefix_root.string(),
                                 WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return {};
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
