// BoundedInput: the bytes of one window of a ByteSource (an entry's compressed data, the
// central directory), read front to back through one buffer of bounded size.
// Decoders peek at the buffered bytes, consume what they used and peek again.
// One thread at a time; the source is shared and may outlive or be outlived by others.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "zip/byte_source.h"

namespace velk::zip {

class BoundedInput {
public:
    static constexpr std::size_t kDefaultBufferSize = std::size_t{64} * 1024;

    // REQUIRES: the window [offset, offset + length) lies inside source.
    BoundedInput(std::shared_ptr<const ByteSource> source, std::uint64_t offset, std::uint64_t length,
                 std::size_t buffer_size = kDefaultBufferSize);

    // The buffered bytes not yet consumed, refilled from the source when none are left;
    // empty once the whole window is consumed. Fails on a read error of the source.
    Result<std::span<const std::uint8_t>> peek();
    // REQUIRES: count <= the size of the last peek().
    void consume(std::size_t count)
    {
        m_begin += count;
        m_remaining -= count;
    }
    // Bytes of the window not yet consumed.
    std::uint64_t remaining() const { return m_remaining; }

    // Copies the next bytes, as many as fit in buffer and the window holds; 0 once the whole
    // window is consumed. With nothing buffered the bytes are read from the source straight
    // into buffer. Fails on a read error of the source.
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer);

    // Copies the next buffer.size() bytes; fails with "invalid Zip archive: " + what_is_short
    // when the window holds fewer.
    Result<void> read_exact(std::span<std::uint8_t> buffer, const char* what_is_short);
    // Drops count bytes, with the same failure.
    Result<void> skip(std::uint64_t count, const char* what_is_short);

private:
    std::shared_ptr<const ByteSource> m_source;
    std::uint64_t m_next_offset;  // where the next refill reads
    std::uint64_t m_remaining;  // consumed bytes excluded
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_buffer_size;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

}  // namespace velk::zip
