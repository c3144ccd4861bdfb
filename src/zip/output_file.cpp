/*
 * Keeps a raw descriptor with the path it was opened under, and returns errno as the error when a
 * step fails. Writing and setting permissions must come before rename_and_close, which gives the
 * descriptor up. A descriptor of -1 marks an object with nothing left to close.
 */
#include "zip/output_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::zip {

Result<OutputFile> OutputFile::create(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::from_errno(errno);
    return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    // A short write advances done by what was taken: 4096 of 10000 bytes leaves 5904 for the next
    // round.
    while (done < bytes.size()) {
        ssize_t count = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        done += static_cast<std::size_t>(count);
    }
    return {};
}

Result<void> OutputFile::set_permissions(std::uint32_t mode)
{
    if (::fchmod(m_fd, static_cast<mode_t>(mode & 0777)) != 0)
        return Error::from_errno(errno);
    return {};
}

Result<void> OutputFile::rename_and_close(const std::filesystem::path& final_path)
{
    if (::rename(m_path.c_str(), final_path.c_str()) != 0)
        return Error::from_errno(errno);
    int fd = m_fd;
    // Cleared before close, so the destructor cannot close the same number again even when close
    // reports an error.
    m_fd = -1;
    if (::close(fd) != 0)
        return Error::from_errno(errno);
    return {};
}

}  // namespace velk::zip
