/*
 * Answers questions about Windows paths and makes, renames and removes what they name. No state is
 * kept between calls: the system is asked afresh, so an answer can be out of date by the time it
 * is used. The yes-or-no checks share one attribute lookup, and making folders builds on the
 * folder check.
 */
#include "platform/file_system.h"

#include <windows.h>

#include "platform/file_system_native.h"
#include "platform/wide_text.h"
#include "platform/windows_path.h"

// On Windows the host path is the Windows path: nothing maps it, and the system itself finds
// names without regard to case.
namespace velk::platform::file_system {
namespace fs = std::filesystem;

namespace {

// INVALID_FILE_ATTRIBUTES stands for every failed lookup, not only a missing name, so the callers
// below also take a path they may not look at as absent.
DWORD attributes_of(std::string_view windows_path)
{
    return ::GetFileAttributesW(win32::to_system_path(windows_path).c_str());
}

}  // namespace

fs::path to_host(std::string_view windows_path)
{
    return fs::path(win32::to_wide(windows_path));
}

// A relative path is completed from the current directory; if that fails, it is returned as it was
// given.
std::string to_windows(const fs::path& host_path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(host_path, error);
    return win32::to_utf8(error ? host_path.native() : absolute.native());
}

bool exists(std::string_view windows_path)
{
    return attributes_of(windows_path) != INVALID_FILE_ATTRIBUTES;
}

bool is_file(std::string_view windows_path)
{
    DWORD attributes = attributes_of(windows_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_directory(std::string_view windows_path)
{
    DWORD attributes = attributes_of(windows_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only an existing read-only file yields an error. A missing path or a folder yields nullopt,
// which does not promise that a replacement will succeed.
std::optional<Error> refuses_replacement(std::string_view windows_path)
{
    DWORD attributes = attributes_of(windows_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return win32::error_from_code(ERROR_ACCESS_DENIED);
    return std::nullopt;
}

Result<void> create_directories(std::string_view windows_path)
{
    if (is_directory(windows_path))
        return {};
    // CreateDirectoryW makes only the last component, so parents come first: with only C:\a
    // present, C:\a\b\c makes b, then c. The comparison stops the recursion at a path that is its
    // own parent.
    if (auto parent = windows_path::parent(windows_path); parent && *parent != windows_path)
        TRY(create_directories(*parent));
    if (::CreateDirectoryW(win32::to_system_path(windows_path).c_str(), nullptr))
        return {};
    DWORD error = ::GetLastError();
    // Another thread or program may have made it in between; only a folder will do.
    if (error == ERROR_ALREADY_EXISTS && is_directory(windows_path))
        return {};
    return win32::error_from_code(error);
}

Result<std::uint64_t> file_size(std::string_view windows_path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32::to_system_path(windows_path).c_str(), GetFileExInfoStandard, &data))
        return win32::last_error();
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::uint64_t> available_space(std::string_view windows_path)
{
    std::optional<std::string> folder = windows_path::trim_trailing_separators(windows_path);
    // A path not made yet is answered by its nearest ancestor that the call accepts.
    while (folder) {
        ULARGE_INTEGER available{};
        // The long form names a folder; the call wants it to end in a separator.
        std::wstring path = win32::to_system_path(*folder);
        if (!path.ends_with(L'\\'))
            path += L'\\';
        if (::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
            return available.QuadPart;
        folder = windows_path::parent(*folder);
    }
    return std::nullopt;
}

Error disk_full_error()
{
    return win32::error_from_code(ERROR_DISK_FULL);
}

// Without MOVEFILE_COPY_ALLOWED, a file cannot move to another volume.
Result<void> rename(std::string_view from_windows_path, std::string_view to_windows_path)
{
    if (!::MoveFileExW(win32::to_system_path(from_windows_path).c_str(), win32::to_system_path(to_windows_path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return win32::last_error();
    return {};
}

// Unlike Folder::remove, this reports a missing file as an error.
Result<void> remove_file(std::string_view windows_path)
{
    if (!::DeleteFileW(win32::to_system_path(windows_path).c_str()))
        return win32::last_error();
    return {};
}

}  // namespace velk::platform::file_system
