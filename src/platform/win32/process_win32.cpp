#include "platform/win32/process_win32.h"

#include <vector>
#include <windows.h>

namespace velk::platform::process_win32 {
namespace {

// Converts in two calls: the first, without a buffer, measures and the second fills. The length is
// passed explicitly, so no terminator is counted: the two UTF-8 bytes of "é" give a length of 1.
std::wstring to_wide(const std::string& text)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string to_utf8(const wchar_t* text, int length)
{
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// A job whose processes all end when its last handle closes: the helper holds the only one,
// so a helper that ends in any way takes the installer it started with it.
HANDLE new_job()
{
    // Without security attributes the handle is not inheritable, so a child cannot keep the job
    // open by inheriting it.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

bool start(const std::string& program, const std::string& command_line, bool detached, Started& started,
           Failure& failure)
{
    // The null device as the only inheritable handle: the helper's own standard handles
    // carry its protocol and must never reach a child.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        // Read first, as the calls inside error_message can overwrite the thread's last error.
        failure.code = ::GetLastError();
        failure.message = error_message(failure.code);
        return false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device;
    startup.StartupInfo.hStdOutput = null_device;
    startup.StartupInfo.hStdError = null_device;

    // Restrict inheritance to that one handle where the system supports the list.
    std::vector<char> attribute_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    // The call without a buffer is expected to fail; it only reports the bytes that a list of one
    // attribute needs.
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    attribute_storage.resize(attribute_size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // The list keeps the address of null_device, not a copy, so the variable must outlive the
    // list.
    if (attribute_size > 0 && ::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null_device, sizeof(null_device),
                                    nullptr, nullptr)) {
        startup.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        attributes = nullptr;
    }
    if (detached)
        flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    // Suspended until it is in its job, so nothing it starts can escape the job.
    HANDLE job = detached ? nullptr : new_job();
    if (job)
        flags |= CREATE_SUSPENDED;

    std::wstring application = to_wide(program);
    std::wstring line = to_wide(command_line);
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    line.push_back(L'\0');
    PROCESS_INFORMATION information{};
    BOOL created = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                    &startup.StartupInfo, &information);
    // Saved before the cleanup below, whose calls could change the last error.
    DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
    if (attributes)
        ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(null_device);
    if (!created) {
        if (job)
            ::CloseHandle(job);
        failure.code = error;
        failure.message = error_message(error);
        return false;
    }
    if (job && !::AssignProcessToJobObject(job, information.hProcess)) {
        // Without a job the child still runs; only ending it early is lost.
        ::CloseHandle(job);
        job = nullptr;
    }
    // Tests the flag and not job: a failed assignment has set job to null, yet the child is still
    // suspended and would never run.
    if (flags & CREATE_SUSPENDED)
        ::ResumeThread(information.hThread);
    ::CloseHandle(information.hThread);
    started.job = job;
    started.id = information.dwProcessId;
    if (detached) {
        ::CloseHandle(information.hProcess);
        started.handle = nullptr;
    } else {
        started.handle = information.hProcess;
    }
    return true;
}

bool run_captured(const std::string& command_line, CapturedRun& run, Failure& failure)
{
    auto fail = [&failure](DWORD code) {
        failure.code = code;
        failure.message = error_message(code);
        return false;
    };
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0))
        return fail(::GetLastError());
    // Only the child's end is inherited: an inherited read end would keep the pipe open
    // after the child ends, and the read below would never see its end.
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return fail(error);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = write_end;
    startup.hStdError = null_device;
    std::wstring line = to_wide(command_line);
    line.push_back(L'\0');
    PROCESS_INFORMATION information{};
    BOOL created =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                         nullptr, nullptr, &startup, &information);
    DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(write_end);
    ::CloseHandle(null_device);
    if (!created) {
        ::CloseHandle(read_end);
        return fail(error);
    }
    ::CloseHandle(information.hThread);
    run.standard_output.clear();
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0)
        run.standard_output.append(buffer, count);
    ::CloseHandle(read_end);
    run.exit_code = wait_for_exit(information.hProcess);
    return true;
}

std::uint32_t wait_for_exit(void* handle)
{
    ::WaitForSingleObject(handle, INFINITE);
    // The wait has to come first: until the process ends, GetExitCodeProcess gives STILL_ACTIVE
    // (259) instead of an exit code.
    DWORD code = 0;
    ::GetExitCodeProcess(handle, &code);
    ::CloseHandle(handle);
    return code;
}

bool end_job(void* job, std::uint32_t exit_code, Failure& failure)
{
    if (::TerminateJobObject(job, exit_code))
        return true;
    failure.code = ::GetLastError();
    failure.message = error_message(failure.code);
    return false;
}

void release_job(void* job)
{
    // Zeroed limits take the kill-on-close flag off the job; this must precede CloseHandle, which
    // would otherwise end the programs still in it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    ::CloseHandle(job);
}

std::string error_message(std::uint32_t code)
{
    // FormatMessageW allocates this buffer itself, hence the LocalFree below.
    wchar_t* buffer = nullptr;
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' || buffer[length - 1] == L' '))
            --length;
        text = to_utf8(buffer, static_cast<int>(length));
    }
    if (buffer)
        ::LocalFree(buffer);
    // Covers a code the system has no text for: 99999 would give "Windows error 99999".
    if (text.empty())
        text = "Windows error " + std::to_string(code);
    return text;
}

}  // namespace velk::platform::process_win32
