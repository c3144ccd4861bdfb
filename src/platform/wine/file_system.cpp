#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file.h"
#include "platform/file_system_native.h"
#include "platform/wine/wine_prefix.h"

namespace velk::platform::file_system {
namespace fs = std::filesystem;

namespace {

Result<fs::path> resolve(std::string_view windows_path)
{
    return WinePrefix::from_environment().resolve(windows_path);
}

std::optional<struct stat> status_of(std::string_view windows_path)
{
    auto host = resolve(windows_path);
    struct stat info { };
    if (host.is_error() || ::stat(host.value().c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

}  // namespace

fs::path to_host(std::string_view windows_path)
{
    return WinePrefix::from_environment().to_host(windows_path);
}

std::string to_windows(const fs::path& host_path)
{
    return WinePrefix::from_environment().to_windows(host_path);
}

bool exists(std::string_view windows_path)
{
    return status_of(windows_path).has_value();
}

bool is_file(std::string_view windows_path)
{
    auto info = status_of(windows_path);
    return info && S_ISREG(info->st_mode);
}

bool is_directory(std::string_view windows_path)
{
    auto info = status_of(windows_path);
    return info && S_ISDIR(info->st_mode);
}

std::optional<Error> refuses_replacement(std::string_view windows_path)
{
    // Windows refuses to replace a read-only file; the owner's write permission is that
    // attribute here. Asked of the bits, not of the system, so that it holds for root too,
    // whom the system lets write anything.
    if (auto info = status_of(windows_path); info && S_ISREG(info->st_mode) && (info->st_mode & S_IWUSR) == 0)
        return Error::from_errno(EACCES);
    return std::nullopt;
}

Result<void> create_directories(std::string_view windows_path)
{
    fs::path host = TRY(resolve(windows_path));
    std::error_code error;
    fs::create_directories(host, error);
    if (error)
        return Error::from_error_code(error);
    if (!fs::is_directory(host, error))
        return Error::from_errno(EEXIST);
    return {};
}

Result<std::uint64_t> file_size(std::string_view windows_path)
{
    fs::path host = TRY(resolve(windows_path));
    struct stat info { };
    if (::stat(host.c_str(), &info) != 0)
        return Error::from_errno(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::uint64_t> available_space(std::string_view windows_path)
{
    auto host = resolve(windows_path);
    if (host.is_error())
        return std::nullopt;
    std::error_code error;
    for (fs::path folder = host.value(); !folder.empty(); folder = folder.parent_path()) {
        fs::space_info space = fs::space(folder, error);
        if (!error)
            return space.available;
        if (folder == folder.parent_path())
            break;
    }
    return std::nullopt;
}

Error disk_full_error()
{
    return Error::from_errno(ENOSPC);
}

Result<void> rename(std::string_view from_windows_path, std::string_view to_windows_path)
{
    fs::path from = TRY(resolve(from_windows_path));
    fs::path to = TRY(resolve(to_windows_path));
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error::from_errno(errno);
    return {};
}

Result<void> remove_file(std::string_view windows_path)
{
    fs::path host = TRY(resolve(windows_path));
    if (::unlink(host.c_str()) != 0)
        return Error::from_errno(errno);
    return {};
}

}  // namespace velk::platform::file_system
