#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_folders.h"
#include "platform/wine/wine_prefix.h"

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

class PosixRandomAccessFile final : public RandomAccessFile {
public:
    PosixRandomAccessFile(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~PosixRandomAccessFile() override { ::close(m_fd); }
    PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
    PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

    std::uint64_t size() const override { return m_size; }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override
    {
        // pread may answer short (signals, pipes, some file systems): keep reading until the
        // buffer is full or the file ends, so callers can treat "fewer" as the end.
        std::size_t total = 0;
        while (total < buffer.size()) {
            ssize_t count =
                ::pread(m_fd, buffer.data() + total, buffer.size() - total, static_cast<off_t>(offset + total));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_errno(errno);
            }
            if (count == 0)
                break;
            total += static_cast<std::size_t>(count);
        }
        return total;
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

class PosixWritableFile final : public WritableFile {
public:
    // host_path as text: a path object would split it into its parts, for every file opened.
    PosixWritableFile(int fd, std::string host_path, std::uint64_t size)
        : m_fd(fd)
        , m_host_path(std::move(host_path))
        , m_size(size)
    {
    }
    ~PosixWritableFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PosixWritableFile(const PosixWritableFile&) = delete;
    PosixWritableFile& operator=(const PosixWritableFile&) = delete;

    Result<void> append(std::span<const std::uint8_t> bytes) override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t count = ::write(m_fd, bytes.data() + written, bytes.size() - written);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_errno(errno);
            }
            written += static_cast<std::size_t>(count);
            m_size += static_cast<std::uint64_t>(count);
        }
        return {};
    }

    std::uint64_t size() const override { return m_size; }

    Result<void> sync() override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        while (::fsync(m_fd) != 0) {
            if (errno != EINTR)
                return Error::from_errno(errno);
        }
        return {};
    }

    Result<void> set_permissions(std::uint32_t mode) override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        if (::fchmod(m_fd, static_cast<mode_t>(mode & 0777)) != 0)
            return Error::from_errno(errno);
        return {};
    }

    Result<std::uint32_t> permissions() const override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        struct stat info { };
        if (::fstat(m_fd, &info) != 0)
            return Error::from_errno(errno);
        return static_cast<std::uint32_t>(info.st_mode & 07777);
    }

    Result<void> rename_and_close(std::string_view windows_path) override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        auto target = WinePrefix::from_environment().resolve(windows_path);
        if (target.is_error()) {
            (void)close();
            return target.release_error();
        }
        if (::rename(m_host_path.c_str(), target.value().c_str()) != 0) {
            int code = errno;
            (void)close();
            return Error::from_errno(code);
        }
        m_host_path = target.value().native();
        sync_parent_folder();
        return close();
    }

    Result<void> close() override
    {
        if (m_fd < 0)
            return Error::from_errno(EBADF);
        int fd = m_fd;
        m_fd = -1;
        // On Linux the descriptor is gone even when close reports EINTR; retrying could
        // close a descriptor another thread has just been given.
        if (::close(fd) != 0 && errno != EINTR)
            return Error::from_errno(errno);
        return {};
    }

private:
    // A rename is durable only once the folder that holds the new name is on disk. Best
    // effort: the rename itself has succeeded, and some file systems refuse folder syncs.
    void sync_parent_folder() const
    {
        // The text before the last separator ("/" for a file in the root, "." for a bare name).
        std::size_t separator = m_host_path.rfind('/');
        std::string folder = separator == std::string::npos
                                 ? std::string(1, '.')
                                 : m_host_path.substr(0, std::max<std::size_t>(separator, 1));
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        while (::fsync(fd) != 0 && errno == EINTR) { }
        ::close(fd);
    }

    int m_fd;
    std::string m_host_path;
    std::uint64_t m_size;
};

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    for (;;) {
        int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// The status of a freshly opened descriptor; on failure the descriptor is closed.
Result<struct stat> status_or_close(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return Error::from_errno(code);
    }
    return info;
}

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view windows_path, OpenOptions options)
{
    return open_resolved_for_reading(TRY(WinePrefix::from_environment().resolve(windows_path)), options);
}

Result<std::unique_ptr<WritableFile>> open_for_writing(std::string_view windows_path, WriteMode mode,
                                                       OpenOptions options)
{
    return open_resolved_for_writing(TRY(WinePrefix::from_environment().resolve(windows_path)), mode, options);
}

Result<std::unique_ptr<RandomAccessFile>> open_resolved_for_reading(const fs::path& host, OpenOptions options)
{
    int flags = O_RDONLY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
    int fd = open_retrying(host.c_str(), flags);
    if (fd < 0)
        return Error::from_errno(errno);
    struct stat info = TRY(status_or_close(fd));
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Error::from_errno(EISDIR);
    }
    return std::unique_ptr<RandomAccessFile>(
        std::make_unique<PosixRandomAccessFile>(fd, static_cast<std::uint64_t>(info.st_size)));
}

namespace {

// Opens name in the folder folder_fd (AT_FDCWD: name is a whole path) for writing; host is the
// path the file object reports and renames from.
Result<std::unique_ptr<WritableFile>> open_for_writing_at(int folder_fd, const char* name, std::string host,
                                                          WriteMode mode, OpenOptions options)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
    switch (mode) {
    case WriteMode::truncate:
        flags |= O_TRUNC;
        break;
    case WriteMode::append:
        flags |= O_APPEND;
        break;
    case WriteMode::create_new:
        flags |= O_EXCL;
        break;
    }
    int fd;
    do
        fd = ::openat(folder_fd, name, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error::from_errno(errno);
    // A truncated or new file is empty: asking its size would be one more call per file written.
    std::uint64_t size = 0;
    if (mode == WriteMode::append)
        size = static_cast<std::uint64_t>(TRY(status_or_close(fd)).st_size);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, std::move(host), size));
}

// A name that stays in its folder: one component, not the folder itself or its parent.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::unique_ptr<WritableFile>> open_resolved_for_writing(const fs::path& host, WriteMode mode,
                                                                OpenOptions options)
{
    return open_for_writing_at(AT_FDCWD, host.c_str(), host.native(), mode, options);
}

Result<std::unique_ptr<Folder>> Folder::open(const fs::path& host_path)
{
    // O_PATH: the descriptor only names the folder for the *at calls, so no read permission
    // is needed and nothing is read.
    int fd = open_retrying(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(errno);
    return std::unique_ptr<Folder>(new Folder(Opened{.fd = fd}, host_path));
}

Folder::Folder(Opened opened, fs::path host_path)
    : m_opened(opened)
    , m_host_path(std::move(host_path))
{
}

Folder::~Folder()
{
    ::close(m_opened.fd);
}

Result<std::unique_ptr<WritableFile>> Folder::open_for_writing(std::string_view name, WriteMode mode,
                                                               OpenOptions options) const
{
    if (!is_plain_name(name))
        return Error::from_errno(EINVAL);
    std::string text(name);
    std::string host = m_host_path.native();
    if (!host.ends_with('/'))
        host += '/';
    host += text;
    return open_for_writing_at(m_opened.fd, text.c_str(), std::move(host), mode, options);
}

Result<void> Folder::rename(std::string_view from, std::string_view to) const
{
    if (!is_plain_name(from) || !is_plain_name(to))
        return Error::from_errno(EINVAL);
    std::string from_text(from);
    std::string to_text(to);
    if (::renameat(m_opened.fd, from_text.c_str(), m_opened.fd, to_text.c_str()) != 0)
        return Error::from_errno(errno);
    return {};
}

Result<void> Folder::remove(std::string_view name) const
{
    if (!is_plain_name(name))
        return Error::from_errno(EINVAL);
    std::string text(name);
    if (::unlinkat(m_opened.fd, text.c_str(), 0) == 0 || errno == ENOENT)
        return {};
    // As ::remove: what unlink refuses as a folder is removed as one (when empty).
    if (errno != EISDIR && errno != EPERM)
        return Error::from_errno(errno);
    if (::unlinkat(m_opened.fd, text.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return {};
    return Error::from_errno(errno);
}

}  // namespace velk::platform
