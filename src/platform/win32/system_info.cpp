#include "platform/system_info.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system_info_native.h"
#include "platform/wide_text.h"

namespace velk::platform::system_info {

Result<std::string> running_executable_path()
{
    // The path may be longer than MAX_PATH; the call cuts it to the buffer and says so only
    // by filling the buffer, so the buffer grows until the path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return win32::last_error();
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::from_system_path(buffer);
        }
        if (buffer.size() >= 32768)
            return win32::error_from_code(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::string> roaming_app_data()
{
    if (auto value = win32::environment_variable(L"APPDATA"))
        return *value;
    return Error("environment variable not found");
}

Result<std::string> system_roaming_app_data_known_folder()
{
    PWSTR path = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result)) {
        ::CoTaskMemFree(path);
        return win32::error_from_code(static_cast<std::uint32_t>(result));
    }
    std::string folder = win32::to_utf8(path);
    ::CoTaskMemFree(path);
    return folder;
}

Result<std::string> system_language_tag()
{
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size))
        return win32::last_error();
    std::wstring languages(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, languages.data(), &size))
        return win32::last_error();
    // A list of NUL-terminated names ending with an empty one; the first is the user's first
    // choice, spelled as the system spells it.
    std::wstring first(languages.c_str());
    if (count == 0 || first.empty())
        return Error("The system has no preferred user interface language.");
    return win32::to_utf8(first);
}

std::optional<std::string> host_name()
{
    return win32::environment_variable(L"COMPUTERNAME");
}

}  // namespace velk::platform::system_info
