#include "platform/process.h"

#include <windows.h>

#include "platform/running_children.h"
#include "platform/wide_text.h"
#include "platform/win32/process_win32.h"
#include "platform/windows_command_line.h"

namespace velk::platform::process {
namespace {

namespace fs = std::filesystem;

// The exit code a program ended by end_child reports, as the Wine implementation's helper
// gives it (ERROR_PROCESS_ABORTED).
constexpr std::uint32_t kEndedCode = 1067;

// A child's job, closed when the last of its holders lets it go: the child's wait and an
// end_child that may be running at that moment on another thread.
std::shared_ptr<void> hold_job(void* job)
{
    if (!job)
        return nullptr;
    return std::shared_ptr<void>(job, [](void* handle) { process_win32::release_job(handle); });
}

Result<process_win32::Started> start_windows(std::string_view program, const std::vector<std::string>& arguments,
                                             bool detached)
{
    std::string line = TRY(windows_command_line::checked_build(program, arguments));
    process_win32::Started started;
    process_win32::Failure failure;
    // The program as the file calls reach it (a test's own drive folder included); the
    // command line keeps the name it was given.
    std::string reached(program);
    if (reached.size() > 2 && reached[1] == ':')
        reached = win32::from_system_path(win32::to_system_path(reached));
    if (!process_win32::start(reached, line, detached, started, failure))
        return win32::error_from_code(failure.code);
    return started;
}

}  // namespace

class ChildProcess::Running {
public:
    std::uint32_t id = 0;
    void* handle = nullptr;  // the process, until it has been waited for
    std::shared_ptr<void> job;
    std::uint64_t running_entry = 0;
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
    running_children().remove(m_running->running_entry);
    // Windows keeps nothing of an ended child but its handle; letting the job go leaves a
    // child that still runs running.
    if (m_running->handle)
        ::CloseHandle(m_running->handle);
}

std::uint32_t ChildProcess::id() const
{
    return m_running->id;
}

Result<ExitStatus> ChildProcess::wait()
{
    Running& running = *m_running;
    std::uint32_t code = process_win32::wait_for_exit(running.handle);
    running.handle = nullptr;
    running_children().remove(std::exchange(running.running_entry, 0));
    running.job.reset();
    return ExitStatus{code, std::nullopt};
}

bool is_windows_program(const fs::path& host_path)
{
    HANDLE file = ::CreateFileW(win32::to_system_path(win32::to_utf8(host_path.native())).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char header[2] = {};
    DWORD count = 0;
    BOOL read = ::ReadFile(file, header, sizeof header, &count, nullptr);
    ::CloseHandle(file);
    return read && count == 2 && header[0] == 'M' && header[1] == 'Z';
}

bool needs_windows_side_preparation(std::string_view)
{
    return false;
}

Result<void> prepare_windows_side(std::string_view, const std::function<void(const PrefixMaking&)>&)
{
    return {};
}

Result<ChildProcess> start(std::string_view program, const std::vector<std::string>& arguments)
{
    process_win32::Started started = TRY(start_windows(program, arguments, false));
    auto running = std::make_unique<ChildProcess::Running>();
    running->id = started.id;
    running->handle = started.handle;
    running->job = hold_job(started.job);
    std::weak_ptr<void> job = running->job;
    running->running_entry = running_children().add(started.id, [job]() -> Result<void> {
        auto held = job.lock();
        if (!held)
            return {};
        process_win32::Failure failure;
        if (!process_win32::end_job(held.get(), kEndedCode, failure))
            return win32::error_from_code(failure.code);
        return {};
    });
    return ChildProcess(std::move(running));
}

Result<std::uint32_t> start_detached(std::string_view program, const std::vector<std::string>& arguments)
{
    process_win32::Started started = TRY(start_windows(program, arguments, true));
    return started.id;
}

}  // namespace velk::platform::process
