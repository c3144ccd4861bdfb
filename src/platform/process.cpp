#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/file_system.h"

extern char** environ;

namespace velk::platform::process {
namespace {

namespace fs = std::filesystem;

// The program to execute and its full argument vector (argv[0] included), with a Windows
// program routed through wine.
struct Invocation {
    std::string executable;  // a host path, or a bare name to look up on PATH
    bool search_path = false;
    std::vector<std::string> argv;
};

Invocation make_invocation(std::string_view program, const std::vector<std::string>& arguments)
{
    Invocation invocation;
    std::string host = file_system::to_host(program).string();
    if (is_windows_program(host)) {
        invocation.executable = "wine";
        invocation.search_path = true;
        invocation.argv = {"wine", host};
    } else {
        invocation.executable = host;
        invocation.argv = {host};
    }
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    return invocation;
}

std::vector<char*> pointer_vector(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The file that execvp would run for name, found here because the detached start may only
// call async-signal-safe functions after fork.
Result<std::string> find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    int last_error = ENOENT;
    while (true) {
        size_t end = folders.find(':');
        std::string_view folder = folders.substr(0, end);
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (errno == EACCES)
            last_error = EACCES;
        if (end == std::string_view::npos)
            break;
        folders.remove_prefix(end + 1);
    }
    return Error::from_errno(last_error);
}

void reap_in_background(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// What the detached launcher's helper processes report through their pipe.
struct LaunchMessage {
    std::int32_t kind;  // kStarted or kFailed
    std::int32_t value; // the process id, or errno
};
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kFailed = 2;

void send_message(int fd, std::int32_t kind, std::int32_t value)
{
    LaunchMessage message{kind, value};
    // A message is smaller than PIPE_BUF, so the write is atomic.
    [[maybe_unused]] ssize_t ignored = ::write(fd, &message, sizeof message);
}

}  // namespace

bool is_windows_program(const fs::path& host_path)
{
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char header[2] = {};
    ssize_t count;
    do {
        count = ::read(fd, header, sizeof header);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    return count == 2 && header[0] == 'M' && header[1] == 'Z';
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_waited(other.m_waited)
{
    other.m_waited = true;
}

ChildProcess::~ChildProcess()
{
    if (!m_waited)
        reap_in_background(m_pid);
}

Result<ExitStatus> ChildProcess::wait()
{
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
    m_waited = true;
    ExitStatus result;
    if (WIFEXITED(status))
        result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

Result<ChildProcess> start(std::string_view program, const std::vector<std::string>& arguments)
{
    Invocation invocation = make_invocation(program, arguments);
    std::vector<char*> argv = pointer_vector(invocation.argv);

    // The child starts with default signal handling and nothing blocked, whatever this
    // process (a GUI with its own handlers) has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int code = invocation.search_path
                   ? ::posix_spawnp(&pid, invocation.executable.c_str(), nullptr, &attributes, argv.data(), environ)
                   : ::posix_spawn(&pid, invocation.executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (code != 0)
        return Error::from_errno(code);
    return ChildProcess(pid);
}

Result<std::uint32_t> start_detached(std::string_view program, const std::vector<std::string>& arguments)
{
    // Everything the helpers need is prepared here: between fork and exec a multi-threaded
    // process may only make async-signal-safe calls.
    Invocation invocation = make_invocation(program, arguments);
    std::string executable = invocation.search_path ? TRY(find_on_path(invocation.executable)) : invocation.executable;
    std::vector<char*> argv = pointer_vector(invocation.argv);

    int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0)
        return Error::from_errno(errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(null_device);
        return Error::from_errno(error);
    }

    // The intermediate process starts a session, forks the application and exits at once,
    // so the application is re-parented away from us and is never our zombie.
    pid_t intermediate = ::fork();
    if (intermediate < 0) {
        int error = errno;
        ::close(null_device);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return Error::from_errno(error);
    }
    if (intermediate == 0) {
        ::close(pipe_fds[0]);
        ::setsid();
        pid_t application = ::fork();
        if (application < 0) {
            send_message(pipe_fds[1], kFailed, errno);
            ::_exit(127);
        }
        if (application == 0) {
            ::dup2(null_device, STDIN_FILENO);
            ::dup2(null_device, STDOUT_FILENO);
            ::dup2(null_device, STDERR_FILENO);
            // Every other inherited descriptor closes on exec (the report pipe too, which
            // tells the launcher that exec succeeded).
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; ++signal)
                ::sigaction(signal, &default_action, nullptr);
            ::execve(executable.c_str(), argv.data(), environ);
            send_message(pipe_fds[1], kFailed, errno);
            ::_exit(127);
        }
        send_message(pipe_fds[1], kStarted, application);
        ::_exit(0);
    }

    ::close(null_device);
    ::close(pipe_fds[1]);
    std::optional<std::uint32_t> started;
    std::optional<int> failure;
    LaunchMessage message{};
    while (true) {
        ssize_t count = ::read(pipe_fds[0], &message, sizeof message);
        if (count < 0 && errno == EINTR)
            continue;
        if (count != static_cast<ssize_t>(sizeof message))
            break;
        if (message.kind == kStarted)
            started = static_cast<std::uint32_t>(message.value);
        else
            failure = message.value;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure)
        return Error::from_errno(*failure);
    if (!started)
        return Error::from_errno(ECHILD);
    return *started;
}

}  // namespace velk::platform::process
