// velk-win32-helper.exe: the Windows side of the platform layer under Wine. It answers the
// requests of docs/win32-helper.md, read line by line from standard input, on standard
// output, and ends at "quit" or at the end of its input (the Linux side has gone).
// A started program that is waited for has a thread of its own, so registry reads are
// answered while an installer runs.
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

#include "platform/win32/helper_protocol.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"

namespace {

namespace protocol = velk::platform::helper_protocol;
namespace process = velk::platform::process_win32;
namespace registry = velk::platform::registry;

CRITICAL_SECTION g_output_lock;
HANDLE g_output = nullptr;

// Answers go out whole, one WriteFile per line under a lock, so lines of concurrent
// requests never interleave.
void answer(const std::string& line)
{
    std::string text = line + "\n";
    ::EnterCriticalSection(&g_output_lock);
    const char* data = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(g_output, data, left, &written, nullptr) || written == 0)
            break;
        data += written;
        left -= written;
    }
    ::LeaveCriticalSection(&g_output_lock);
}

void answer_error(const std::string& id, std::uint32_t code, const std::string& message)
{
    answer(id + " error " + std::to_string(code) + " " + protocol::encode_text(message));
}

std::u16string to_utf16(const std::string& text)
{
    if (text.empty())
        return {};
    int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(length), u'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(wide.data()), length);
    return wide;
}

std::string to_utf8(const std::u16string& text)
{
    if (text.empty())
        return {};
    auto wide = reinterpret_cast<const wchar_t*>(text.data());
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::optional<registry::KeyHandle> root_by_name(std::string_view name)
{
    if (name == "HKLM")
        return registry::kHkeyLocalMachine;
    if (name == "HKU")
        return registry::kHkeyUsers;
    if (name == "HKCU")
        return registry::kHkeyCurrentUser;
    return std::nullopt;
}

void read_key(const std::string& id, const std::vector<std::string_view>& fields)
{
    auto root = fields.size() == 4 ? root_by_name(fields[2]) : std::nullopt;
    auto path = fields.size() == 4 ? protocol::decode_text(fields[3]) : std::nullopt;
    if (!root || !path)
        return answer_error(id, ERROR_INVALID_PARAMETER, "key needs a root (HKLM, HKU, HKCU) and a path");
    std::vector<registry::Win32Value> values;
    std::uint32_t status = registry::read_key_values(*root, to_utf16(*path), values);
    if (status != ERROR_SUCCESS)
        return answer_error(id, status, process::error_message(status));
    std::string line = id + " ok " + std::to_string(values.size());
    for (const auto& value : values) {
        line += ' ' + protocol::encode_text(to_utf8(value.name));
        line += ' ' + std::to_string(value.type);
        line += ' ' + protocol::encode_bytes(value.data);
    }
    answer(line);
}

struct WaitedRun {
    std::string id;
    void* handle;
    std::uint32_t process_id;
};

// The jobs of the programs that are waited for, by process id: "end" finds them here. A job
// leaves the table under the lock before it is closed, so an "end" never meets a closed one.
CRITICAL_SECTION g_jobs_lock;
std::map<std::uint32_t, void*> g_jobs;

// The exit code of a program that "end" stopped: ERROR_PROCESS_ABORTED.
constexpr std::uint32_t kEndedExitCode = 1067;

DWORD WINAPI wait_for_run(void* parameter)
{
    auto* run = static_cast<WaitedRun*>(parameter);
    std::uint32_t code = process::wait_for_exit(run->handle);
    ::EnterCriticalSection(&g_jobs_lock);
    auto job = g_jobs.find(run->process_id);
    if (job != g_jobs.end()) {
        process::release_job(job->second);
        g_jobs.erase(job);
    }
    ::LeaveCriticalSection(&g_jobs_lock);
    answer(run->id + " exited " + std::to_string(code));
    delete run;
    return 0;
}

void end_run(const std::string& id, const std::vector<std::string_view>& fields)
{
    auto process_id = fields.size() == 3 ? protocol::parse_u32(fields[2]) : std::nullopt;
    if (!process_id)
        return answer_error(id, ERROR_INVALID_PARAMETER, "end needs a process id");
    ::EnterCriticalSection(&g_jobs_lock);
    auto job = g_jobs.find(*process_id);
    process::Failure failure;
    bool found = job != g_jobs.end();
    bool ended = found && process::end_job(job->second, kEndedExitCode, failure);
    ::LeaveCriticalSection(&g_jobs_lock);
    if (!found)
        return answer_error(id, ERROR_NOT_FOUND, process::error_message(ERROR_NOT_FOUND));
    if (!ended)
        return answer_error(id, failure.code, failure.message);
    answer(id + " ok");
}

void start_program(const std::string& id, const std::vector<std::string_view>& fields, bool detached)
{
    auto program = fields.size() == 4 ? protocol::decode_text(fields[2]) : std::nullopt;
    auto command_line = fields.size() == 4 ? protocol::decode_text(fields[3]) : std::nullopt;
    if (!program || !command_line)
        return answer_error(id, ERROR_INVALID_PARAMETER, "a start needs a program and a command line");
    process::Started started;
    process::Failure failure;
    if (!process::start(*program, *command_line, detached, started, failure))
        return answer_error(id, failure.code, failure.message);
    if (detached)
        return answer(id + " ok " + std::to_string(started.id));
    if (started.job) {
        ::EnterCriticalSection(&g_jobs_lock);
        g_jobs[started.id] = started.job;
        ::LeaveCriticalSection(&g_jobs_lock);
    }
    answer(id + " started " + std::to_string(started.id));
    auto* run = new WaitedRun{id, started.handle, started.id};
    HANDLE thread = ::CreateThread(nullptr, 0, wait_for_run, run, 0, nullptr);
    if (thread)
        ::CloseHandle(thread);
    else
        wait_for_run(run);
}

// Handles one request line; false when the helper should end.
bool handle(std::string_view line)
{
    auto fields = protocol::split_fields(line);
    if (fields.empty())
        return true;
    std::string id(fields[0]);
    std::string_view verb = fields.size() > 1 ? fields[1] : std::string_view();
    if (verb == "hello") {
        answer(id + " ok " + std::to_string(protocol::kVersion));
    } else if (verb == "key") {
        read_key(id, fields);
    } else if (verb == "run") {
        start_program(id, fields, false);
    } else if (verb == "detach") {
        start_program(id, fields, true);
    } else if (verb == "end") {
        end_run(id, fields);
    } else if (verb == "quit") {
        answer(id + " ok");
        return false;
    } else {
        answer_error(id, ERROR_INVALID_PARAMETER, "unknown request");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ::InitializeCriticalSection(&g_output_lock);
    ::InitializeCriticalSection(&g_jobs_lock);
    g_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // The protocol's handles stay with the helper: a child must never hold them open.
    for (HANDLE handle : {input, g_output, ::GetStdHandle(STD_ERROR_HANDLE)})
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);

    // One request given on the command line ("velk-win32-helper.exe key HKLM Software"):
    // answered, then the helper ends, after a waited program has ended too.
    if (argc > 1) {
        std::string line = "0";
        for (int i = 1; i < argc; ++i)
            line += std::string(" ") + argv[i];
        auto fields = protocol::split_fields(line);
        if (fields.size() > 1 && fields[1] == "run") {
            auto program = fields.size() == 4 ? protocol::decode_text(fields[2]) : std::nullopt;
            auto command_line = fields.size() == 4 ? protocol::decode_text(fields[3]) : std::nullopt;
            process::Started started;
            process::Failure failure;
            if (!program || !command_line || !process::start(*program, *command_line, false, started, failure))
                return 1;
            std::uint32_t code = process::wait_for_exit(started.handle);
            if (started.job)
                process::release_job(started.job);
            answer("0 exited " + std::to_string(code));
            return 0;
        }
        handle(line);
        return 0;
    }

    protocol::LineReader lines;
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &count, nullptr) || count == 0)
            break;
        lines.append(std::string_view(buffer, count));
        while (auto line = lines.next_line()) {
            if (!handle(*line))
                return 0;
        }
    }
    return 0;
}
