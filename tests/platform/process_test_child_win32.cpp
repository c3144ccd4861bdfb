// process-test-child.exe: the Windows child of the process tests. It writes its process id and
// the command line it was given, as Windows hands it over, to the file that
// VELK_PROCESS_CHILD_RECORD names (written beside under another name, then moved into place,
// so the test never reads half a record), whether it holds a handle the test names, then waits VELK_PROCESS_CHILD_SLEEP_MS milliseconds
// when set, and exits with the code VELK_PROCESS_CHILD_EXIT names (a whole 32-bit number).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

std::wstring variable(const wchar_t* name)
{
    wchar_t value[32768];
    DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

std::string to_utf8(const std::wstring& text)
{
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

void record(const std::wstring& path)
{
    std::string text = std::to_string(::GetCurrentProcessId()) + "\n" + to_utf8(::GetCommandLineW()) + "\n";
    // A handle the parent left inheritable, its value named by VELK_PROCESS_CHILD_PROBE: the
    // parent made it a signalled event, so only the inherited handle itself answers so.
    if (std::wstring probe = variable(L"VELK_PROCESS_CHILD_PROBE"); !probe.empty()) {
        HANDLE handle =
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe.c_str(), nullptr, 10)));
        DWORD flags = 0;
        bool inherited = ::GetHandleInformation(handle, &flags) && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        text += inherited ? "inherited\n" : "not inherited\n";
    }
    std::wstring partial = path + L".partial";
    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    ::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain()
{
    if (std::wstring path = variable(L"VELK_PROCESS_CHILD_RECORD"); !path.empty())
        record(path);
    if (std::wstring sleep = variable(L"VELK_PROCESS_CHILD_SLEEP_MS"); !sleep.empty())
        ::Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    ::ExitProcess(static_cast<UINT>(std::wcstoul(variable(L"VELK_PROCESS_CHILD_EXIT").c_str(), nullptr, 10)));
}
