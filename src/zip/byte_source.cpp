/*
 * Fills a caller's buffer from a file or from memory, completely or with an error, and computes a
 * checksum over either. Both read_at() versions check the range before they touch data; crc32_of()
 * uses only size() and read_at(), so it works on any source.
 */
#include "zip/byte_source.h"

#include <algorithm>
#include <cstring>

// libdeflate's CRC-32 (carry-less multiplication where the processor has it) runs several
// times faster than zlib 1.2's.
#include <libdeflate.h>

#include "zip/errors.h"

namespace velk::zip {

Result<void> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (!range_inside(offset, buffer.size(), size()))
        return invalid_archive("unexpected end of file");
    std::size_t count = TRY(m_file->read_at(offset, buffer));
    // The file shrank after it was opened.
    if (count < buffer.size())
        return invalid_archive("unexpected end of file");
    return {};
}

Result<void> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (!range_inside(offset, buffer.size(), m_bytes.size()))
        return invalid_archive("unexpected end of file");
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!buffer.empty())
        std::memcpy(buffer.data(), m_bytes.data() + offset, buffer.size());
    return {};
}

Result<std::uint32_t> crc32_of(const ByteSource& source)
{
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint32_t crc = 0;
    for (std::uint64_t offset = 0; offset < source.size();) {
        // The last piece is cut to what is left: 600 KiB are read as 256, 256 and 88.
        auto piece = std::span(buffer).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), source.size() - offset)));
        TRY(source.read_at(offset, piece));
        // Passing the previous value back in continues the checksum across pieces; an empty source
        // yields 0.
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
        offset += piece.size();
    }
    return crc;
}

}  // namespace velk::zip
