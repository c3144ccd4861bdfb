#include "platform/wide_text.h"

#include <windows.h>

#include <cwctype>
#include <mutex>

#include "platform/wide_text_testing.h"
#include "platform/win32/process_win32.h"

namespace velk::platform::win32 {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

struct DriveFolderOverride {
    wchar_t letter = 0;
    std::wstring folder;  // full, without a trailing separator
    std::wstring kept;  // full, with a trailing separator
};

std::mutex g_override_mutex;
std::optional<DriveFolderOverride> g_override;

std::optional<DriveFolderOverride> drive_folder_override()
{
    std::lock_guard lock(g_override_mutex);
    return g_override;
}

// The system's full form of path; nullopt when it has none (the call that uses the path
// then reports what is wrong with it).
std::optional<std::wstring> full_path_name(const std::wstring& path)
{
    DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::nullopt;
    std::wstring full(needed, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return std::nullopt;
    full.resize(length);
    return full;
}

// The full form without a trailing separator (but a drive's root keeps its own).
std::wstring full_path(const std::wstring& path)
{
    std::wstring full = full_path_name(path).value_or(path);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view start)
{
    if (text.size() < start.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (std::towupper(text[i]) != std::towupper(start[i]))
            return false;
    return true;
}

// A full path on the overridden drive ("C:\x" or "C:") with its drive replaced by the folder.
std::wstring apply_override(std::wstring full)
{
    std::optional<DriveFolderOverride> current = drive_folder_override();
    if (!current || full.size() < 2 || full[1] != L':' || std::towupper(full[0]) != current->letter)
        return full;
    if (full.size() > 2 && full[2] != L'\\')
        return full;
    if (starts_with_ignoring_case(full + L'\\', current->kept))
        return full;
    return current->folder + full.substr(2);
}

}  // namespace

void set_drive_folder_override(char letter, std::optional<DriveFolder> override)
{
    std::optional<DriveFolderOverride> made;
    if (override) {
        made = DriveFolderOverride{static_cast<wchar_t>(std::towupper(static_cast<wchar_t>(letter))),
                                   full_path(to_wide(override->folder)), full_path(to_wide(override->kept))};
        while (!made->folder.empty() && made->folder.back() == L'\\')
            made->folder.pop_back();
        if (!made->kept.ends_with(L'\\'))
            made->kept.push_back(L'\\');
    }
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(made);
}

std::wstring to_wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide)
{
    if (wide.empty())
        return std::string();
    int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, nullptr);
    if (size == 0)
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

std::optional<std::string> environment_variable(const wchar_t* name)
{
    DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::wstring value(needed, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed)
        return std::nullopt;
    value.resize(length);
    return to_utf8_strict(value);
}

std::wstring to_system_path(std::string_view windows_path)
{
    std::wstring wide = to_wide(windows_path);
    if (wide.starts_with(kLongPrefix) && !wide.starts_with(kLongUncPrefix))
        return std::wstring(kLongPrefix) + apply_override(wide.substr(kLongPrefix.size()));
    if (wide.starts_with(kLongPrefix))
        return wide;
    std::optional<std::wstring> full_name = full_path_name(wide);
    if (!full_name)
        return wide;
    std::wstring full = apply_override(std::move(*full_name));
    if (full.starts_with(L"\\\\.\\"))
        return full;  // a device name ("\\.\NUL") has no long form
    if (full.starts_with(L"\\\\"))
        return std::wstring(kLongUncPrefix) + full.substr(2);
    return std::wstring(kLongPrefix) + full;
}

std::string from_system_path(std::wstring_view system_path)
{
    if (system_path.starts_with(kLongUncPrefix))
        return "\\\\" + to_utf8(system_path.substr(kLongUncPrefix.size()));
    if (system_path.starts_with(kLongPrefix))
        return to_utf8(system_path.substr(kLongPrefix.size()));
    return to_utf8(system_path);
}

ErrorKind kind_of_code(std::uint32_t code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
        return ErrorKind::not_found;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ErrorKind::no_space;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
        return ErrorKind::permission;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ErrorKind::out_of_memory;
    case ERROR_CANCELLED:
    case ERROR_OPERATION_ABORTED:
        return ErrorKind::cancelled;
    default:
        return ErrorKind::system;
    }
}

Error error_from_code(std::uint32_t code)
{
    return Error(kind_of_code(code), process_win32::error_message(code) + " (os error " + std::to_string(code) + ")");
}

Error last_error()
{
    return error_from_code(::GetLastError());
}

}  // namespace velk::platform::win32
