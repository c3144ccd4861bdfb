// The demo's stand-in for an installed application of the family: a Windows program that
// shows the command line it was started with in a small window and appends that command
// line to launches.log beside itself, so a person sees the session token arrive and a test
// can read it.
//
// launches.log holds one line per start, UTF-8: the local time ("YYYY-MM-DD HH:MM:SS"), a
// tab, and the command line exactly as GetCommandLineW gave it.
#include <windows.h>

#include <string>

namespace {

std::string to_utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring own_path()
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring file_name_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring folder_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Appends one record; FILE_APPEND_DATA makes each write land at the end even when two
// starts write at once.
bool append_launch(const std::wstring& log_path, const std::wstring& command_line)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    wsprintfA(stamp, "%04u-%02u-%02u %02u:%02u:%02u\t", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    std::string record = stamp + to_utf8(command_line) + "\r\n";

    HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == record.size();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::wstring command_line = GetCommandLineW();
    std::wstring program = own_path();
    std::wstring log_path = folder_of(program) + L"\\launches.log";
    bool logged = append_launch(log_path, command_line);

    std::wstring text = L"Started with the command line:\n\n" + command_line + L"\n\n";
    text += logged ? L"Noted in " + log_path : L"Could not write " + log_path;
    MessageBoxW(nullptr, text.c_str(), file_name_of(program).c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    return logged ? 0 : 1;
}
