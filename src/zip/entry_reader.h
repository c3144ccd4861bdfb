// EntryReader: one entry's decompressed bytes, with the checks that make them trustworthy.
// It hands out at most the uncompressed size the archive declares, fails when the stream
// holds more or less than that, and compares the CRC-32 when the data ends. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "zip/decoder.h"

namespace velk::zip {

class EntryReader {
public:
    EntryReader(std::unique_ptr<Decoder> decoder, std::string name, std::uint64_t uncompressed_size,
                std::uint32_t expected_crc32);

    // Writes the next bytes to the front of buffer and answers their count; 0 at the end,
    // after the size and checksum have been verified. Fails with "invalid Zip archive: ..."
    // naming the entry (corrupt or truncated data, more or less data than declared, a
    // checksum mismatch), with kind out_of_memory, or with a read error.
    // REQUIRES: !buffer.empty()
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

    std::uint64_t remaining() const { return m_remaining; }

private:
    Result<std::size_t> read_checked(std::span<std::uint8_t> buffer);
    Error with_entry_name(const Error& error) const;

    std::unique_ptr<Decoder> m_decoder;
    std::string m_name;
    std::uint64_t m_remaining;
    std::uint32_t m_expected_crc32;
    std::uint32_t m_crc32 = 0;
    bool m_finished = false;
};

}  // namespace velk::zip
