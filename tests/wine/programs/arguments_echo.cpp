// Writes the arguments the C runtime split its command line into, one per line in UTF-8, to
// "arguments.txt" beside itself, then ends: how every installer that is not NSIS reads its
// switches.
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    wchar_t module[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring folder(module, length);
    folder.erase(folder.find_last_of(L'\\') + 1);

    std::string text;
    for (int i = 1; i < argc; ++i) {
        int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
        text += utf8 + "\n";
    }
    std::wstring output = folder + L"arguments.txt";
    HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}
