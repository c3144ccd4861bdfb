#include "platform/wide_text.h"

#include <windows.h>

#include "platform/win32/process_win32.h"

namespace velk::platform::win32 {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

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
    if (wide.starts_with(kLongPrefix))
        return wide;
    DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;  // the call that uses it reports what is wrong with it
    std::wstring full(needed, L'\0');
    DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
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
