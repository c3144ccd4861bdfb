#include "zip/byte_source.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "zip/errors.h"

namespace velk::zip {

Result<std::shared_ptr<FileSource>> FileSource::open(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return Error::from_errno(code);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Error::from_errno(EISDIR);
    }
    return std::shared_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileSource::~FileSource() { ::close(m_fd); }

Result<void> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (!range_inside(offset, buffer.size(), m_size))
        return invalid_archive("unexpected end of file");
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        // The file shrank after it was opened.
        if (count == 0)
            return invalid_archive("unexpected end of file");
        done += static_cast<std::size_t>(count);
    }
    return {};
}

Result<void> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (!range_inside(offset, buffer.size(), m_bytes.size()))
        return invalid_archive("unexpected end of file");
    if (!buffer.empty())
        std::memcpy(buffer.data(), m_bytes.data() + offset, buffer.size());
    return {};
}

Result<std::uint32_t> crc32_of(const ByteSource& source)
{
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint32_t crc = 0;
    for (std::uint64_t offset = 0; offset < source.size();) {
        auto piece = std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), source.size() - offset)));
        TRY(source.read_at(offset, piece));
        crc = static_cast<std::uint32_t>(crc32_z(crc, piece.data(), piece.size()));
        offset += piece.size();
    }
    return crc;
}

}  // namespace velk::zip
