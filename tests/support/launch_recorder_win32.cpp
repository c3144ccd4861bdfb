// launch-recorder.exe: see launch_recorder.h. Records the command line as the system splits
// it (CommandLineToArgvW), so quoting faults of the starting side show as wrong lines.
#include <string>

#include <windows.h>

#include <shellapi.h>

namespace {

std::string to_utf8(const wchar_t* text)
{
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the NUL
    return utf8;
}

bool write_all(const std::wstring& path, const std::string& text)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    return ::CloseHandle(file) && ok;
}

}  // namespace

int wmain()
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments)
        return 1;
    std::string text;
    for (int i = 0; i < count; ++i)
        text += to_utf8(arguments[i]) + "\n";
    ::LocalFree(arguments);

    std::wstring own(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (length == 0 || length >= own.size())
        return 1;
    own.resize(length);
    std::wstring folder = own.substr(0, own.find_last_of(L'\\') + 1);
    std::wstring record = folder + L"launched.txt";
    std::wstring temporary = record + L".tmp";
    if (!write_all(temporary, text))
        return 1;
    return ::MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
