#include "zip/entry_reader.h"

#include <algorithm>
#include <new>

// libdeflate's CRC-32 (carry-less multiplication where the processor has it) runs several
// times faster than zlib 1.2's.
#include <libdeflate.h>

#include "zip/errors.h"

namespace velk::zip {

EntryReader::EntryReader(std::unique_ptr<Decoder> decoder, std::string name, std::uint64_t uncompressed_size,
                         std::uint32_t expected_crc32)
    : m_decoder(std::move(decoder))
    , m_name(std::move(name))
    , m_remaining(uncompressed_size)
    , m_expected_crc32(expected_crc32)
{
}

Error EntryReader::with_entry_name(const Error& error) const
{
    return error.reworded(error.message() + " in entry \"" + m_name + "\"");
}

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> buffer)
{
    // Every decoder reports the memory it could not get as an error; the small allocations
    // of the C++ library throw instead, and an exception must not reach an extraction
    // worker's thread.
    try {
        return read_checked(buffer);
    } catch (const std::bad_alloc&) {
        return with_entry_name(not_enough_memory());
    }
}

Result<std::size_t> EntryReader::read_checked(std::span<std::uint8_t> buffer)
{
    if (m_finished)
        return std::size_t{0};

    if (m_remaining == 0) {
        // Everything declared has been handed out: the stream must end here. One more
        // byte would be data the archive does not declare, and it is never handed out.
        std::uint8_t probe[1];
        auto extra = m_decoder->read(probe);
        if (extra.is_error())
            return with_entry_name(extra.error());
        if (extra.value() != 0)
            return invalid_archive("more data than the declared size in entry \"" + m_name + "\"");
        if (m_crc32 != m_expected_crc32)
            return invalid_archive("Invalid checksum in entry \"" + m_name + "\"");
        m_finished = true;
        return std::size_t{0};
    }

    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_remaining));
    auto count = m_decoder->read(buffer.first(want));
    if (count.is_error())
        return with_entry_name(count.error());
    if (count.value() == 0)
        return invalid_archive("data ends before the declared size in entry \"" + m_name + "\"");
    m_crc32 = libdeflate_crc32(m_crc32, buffer.data(), count.value());
    m_remaining -= count.value();
    return count.value();
}

}  // namespace velk::zip
