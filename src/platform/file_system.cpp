#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/wine_prefix.h"

namespace velk::platform::file_system {
namespace fs = std::filesystem;

fs::path to_host(std::string_view windows_path) { return WinePrefix::from_environment().to_host(windows_path); }

std::string to_windows(const fs::path& host_path) { return WinePrefix::from_environment().to_windows(host_path); }

bool exists(std::string_view windows_path)
{
    std::error_code error;
    return fs::exists(to_host(windows_path), error);
}

bool is_file(std::string_view windows_path)
{
    std::error_code error;
    return fs::is_regular_file(to_host(windows_path), error);
}

bool is_directory(std::string_view windows_path)
{
    std::error_code error;
    return fs::is_directory(to_host(windows_path), error);
}

Result<std::string> read_file(std::string_view windows_path)
{
    int fd = ::open(to_host(windows_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(errno);
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return Error::from_errno(code);
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return contents;
}

Result<void> write_file(std::string_view windows_path, std::string_view contents)
{
    int fd = ::open(to_host(windows_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error::from_errno(errno);
    size_t written = 0;
    while (written < contents.size()) {
        ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return Error::from_errno(code);
        }
        written += static_cast<size_t>(count);
    }
    if (::close(fd) != 0)
        return Error::from_errno(errno);
    return {};
}

Result<void> create_directories(std::string_view windows_path)
{
    std::error_code error;
    fs::path host = to_host(windows_path);
    fs::create_directories(host, error);
    if (error)
        return Error::from_error_code(error);
    if (!fs::is_directory(host, error))
        return Error::from_errno(EEXIST);
    return {};
}

Result<std::uint64_t> file_size(std::string_view windows_path)
{
    struct stat info {};
    if (::stat(to_host(windows_path).c_str(), &info) != 0)
        return Error::from_errno(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> rename(std::string_view from_windows_path, std::string_view to_windows_path)
{
    if (::rename(to_host(from_windows_path).c_str(), to_host(to_windows_path).c_str()) != 0)
        return Error::from_errno(errno);
    return {};
}

}  // namespace velk::platform::file_system
