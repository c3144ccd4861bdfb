// One bzip2 block: its header, Huffman-coded move-to-front symbols and the inverse
// Burrows-Wheeler transform, up to the bytes that still carry the initial run-length stage.
// Internal to the bzip2 decoder; one thread at a time per block.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "zip/decoders/bzip2_bits.h"

namespace velk::zip::decoders {

inline constexpr std::uint32_t kBzip2BlockMagicHigh = 0x314159;  // the 48-bit block magic, in halves
inline constexpr std::uint32_t kBzip2BlockMagicLow = 0x265359;
inline constexpr std::uint32_t kBzip2EndMagicHigh = 0x177245;  // the 48-bit end-of-stream magic
inline constexpr std::uint32_t kBzip2EndMagicLow = 0x385090;

// "invalid Zip archive: corrupt bzip2 data (<reason>)".
Error bzip2_corrupt(const char* reason);
// The error of input that ended early: the read error when a read failed, otherwise
// "invalid Zip archive: bzip2 data ends before the end of its stream".
Error bzip2_truncated(const Bzip2BitReader& bits);

// Memory of one block, owned by the caller: capacity entries of links, back links and bytes.
struct Bzip2Block {
    std::uint32_t* links = nullptr;  // per position: index of the next position << 8 | its byte
    std::uint32_t* back_links = nullptr;  // per position: index of the previous position << 8 | its byte
    std::uint8_t* bytes = nullptr;  // the block's bytes in order, once walked
    std::uint32_t capacity = 0;  // the stream's block size
    std::uint32_t size = 0;
    std::uint32_t start = 0;  // the position of the original rotation
    std::uint32_t stored_crc = 0;
};

// Reads the block that follows a block magic (its CRC first) into block.links. Fails with
// bzip2_corrupt() on every inconsistency of the format and bzip2_truncated() when the input
// ends inside the block. REQUIRES: block.capacity is the stream's block size.
Result<void> read_bzip2_block(Bzip2BitReader& bits, Bzip2Block& block);

// Writes the bytes of each block (count 1 or 2) to its bytes array. A walk is a chain of
// dependent loads that mostly miss the cache, so each block is walked as two chains at once,
// its first half forwards and its second half backwards from the end, and the chains of all
// blocks share one loop: independent chains overlap their misses.
void walk_bzip2_blocks(Bzip2Block* blocks, std::size_t count);

}  // namespace velk::zip::decoders
