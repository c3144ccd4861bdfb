// The CRC-32 of bzip2 blocks and streams: polynomial 0x04C11DB7, most significant bit
// first, not reflected. Internal to the bzip2 decoder; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::zip::decoders {

inline constexpr std::uint32_t kBzip2CrcInitial = 0xFFFFFFFFu;

// Continues crc (kBzip2CrcInitial to start) over size bytes; the block's CRC is the
// complement of the final value.
std::uint32_t bzip2_crc_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);

}  // namespace velk::zip::decoders
