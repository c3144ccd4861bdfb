#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "platform/file_system.h"
#include "platform/running_children.h"
#include "platform/windows_command_line.h"
#include "platform/wine/child_spawn.h"
#include "platform/wine/win32_helper.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_runtime.h"

extern char** environ;

namespace velk::platform::process {
namespace {

namespace fs = std::filesystem;

// The program to execute and its full argument vector (argv[0] included) of
// a Linux program.
struct Invocation {
    std::string executable;  // a host path
    std::vector<std::string> argv;
};

Invocation make_invocation(const std::string& host, const std::vector<std::string>& arguments)
{
    Invocation invocation;
    invocation.executable = host;
    invocation.argv = {host};
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    return invocation;
}

// Arguments of a Linux program: a NUL would cut an argument short without a word.
Result<void> check_arguments(std::string_view program, const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos)
            return Error(fmt::format("Cannot start {}: an argument holds a NUL character.", program));
    }
    return {};
}

// The helper of the current prefix, with the prefix made first when Wine has not made it.
Result<std::shared_ptr<win32_helper::Client>> windows_side_for(std::string_view program)
{
    TRY(prepare_windows_side(program));
    return win32_helper::shared_client(WinePrefix::from_environment().root());
}

void reap_in_background(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

// What the detached launcher's helper processes report through their pipe.
struct LaunchMessage {
    std::int32_t kind;  // kStarted or kFailed
    std::int32_t value;  // the process id, or errno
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

bool needs_windows_side_preparation(std::string_view program)
{
    return is_windows_program(file_system::to_host(program)) &&
           wine_runtime::needs_making(WinePrefix::from_environment().root());
}

Result<void> prepare_windows_side(std::string_view program, const std::function<void(const PrefixMaking&)>& on_making)
{
    fs::path host = file_system::to_host(program);
    if (auto refusal = wine_runtime::cannot_run(host, std::string(program)))
        return *refusal;
    return wine_runtime::make_ready(WinePrefix::from_environment().root(), on_making);
}

// A Linux child (pid) or a Windows program that the helper runs (run).
class ChildProcess::Running {
public:
    pid_t pid = -1;
    std::unique_ptr<win32_helper::Run> run;  // a Windows program, when set
    bool waited = false;
    std::uint64_t running_entry = 0;  // its entry among the children end_child can reach
};

ChildProcess::ChildProcess(std::unique_ptr<Running> running)
    : m_running(std::move(running))
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess::~ChildProcess()
{
    if (!m_running)
        return;
    if (m_running->running_entry != 0)
        running_children().remove(m_running->running_entry);
    // A Windows program is the helper's child: the helper waits for it.
    if (!m_running->waited && !m_running->run)
        reap_in_background(m_running->pid);
}

std::uint32_t ChildProcess::id() const
{
    return m_running->run ? m_running->run->id() : static_cast<std::uint32_t>(m_running->pid);
}

Result<ExitStatus> ChildProcess::wait()
{
    Running& running = *m_running;
    if (running.run) {
        auto code = TRY(running.run->wait());
        running.waited = true;
        running_children().remove(std::exchange(running.running_entry, 0));
        return ExitStatus{code, std::nullopt};
    }
    int status = 0;
    while (::waitpid(running.pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
    running.waited = true;
    running_children().remove(std::exchange(running.running_entry, 0));
    ExitStatus result;
    if (WIFEXITED(status))
        result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

Result<ChildProcess> start(std::string_view program, const std::vector<std::string>& arguments)
{
    std::string host = file_system::to_host(program).string();
    if (is_windows_program(host)) {
        std::string line = TRY(windows_command_line::checked_build(program, arguments));
        auto helper = TRY(windows_side_for(program));
        auto running = std::make_unique<ChildProcess::Running>();
        running->run = TRY(helper->run(std::string(program), line));
        std::uint32_t id = running->run->id();
        running->running_entry = running_children().add(id, [helper, id] { return helper->end(id); });
        return ChildProcess(std::move(running));
    }
    TRY(check_arguments(program, arguments));
    Invocation invocation = make_invocation(host, arguments);
    std::vector<char*> argv = c_string_pointers(invocation.argv);

    // The leader of a group of its own, so that ending it reaches what it started too.
    ChildSpawn child;
    child.new_process_group();
    pid_t pid = TRY(child.spawn(invocation.executable.c_str(), argv.data(), environ));
    auto running = std::make_unique<ChildProcess::Running>();
    running->pid = pid;
    running->running_entry = running_children().add(static_cast<std::uint32_t>(pid), [pid]() -> Result<void> {
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
            return Error::from_errno(errno);
        return {};
    });
    return ChildProcess(std::move(running));
}

Result<std::uint32_t> start_detached(std::string_view program, const std::vector<std::string>& arguments)
{
    std::string host = file_system::to_host(program).string();
    if (is_windows_program(host)) {
        std::string line = TRY(windows_command_line::checked_build(program, arguments));
        auto helper = TRY(windows_side_for(program));
        return helper->detach(std::string(program), line);
    }
    TRY(check_arguments(program, arguments));
    // Everything the helpers need is prepared here: between fork and exec a multi-threaded
    // process may only make async-signal-safe calls.
    Invocation invocation = make_invocation(host, arguments);
    const std::string& executable = invocation.executable;
    std::vector<char*> argv = c_string_pointers(invocation.argv);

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
            struct sigaction default_action { };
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
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) { }
    if (failure)
        return Error::from_errno(*failure);
    if (!started)
        return Error::from_errno(ECHILD);
    return *started;
}

}  // namespace velk::platform::process
