// Decoder: the one streaming interface every compression method of an entry implements.
// A decoder reads its compressed bytes from a BoundedInput and hands out decompressed bytes
// in pieces the caller chooses; it never holds more than its own bounded working memory.
//
// Memory each method may use (besides the 64 KiB input buffer):
//   stored 0; deflate up to 2 x kWholeBufferDeflateLimit (8 MiB) for an entry decoded as a
//   whole by libdeflate, about 90 KiB for one streamed by ISA-L (zlib's 40 KiB instead when it
//   decodes a damaged one again); Deflate64 about 520 KiB; bzip2 one block of 9 bytes per
//   position of the stream's block size (at most 8.1 MB); LZMA the dictionary the entry
//   declares, cut to the entry's size, refused above kDecoderMemoryLimit; XZ liblzma's memory
//   limit kDecoderMemoryLimit; Zstandard windows up to 2^27 bytes (128 MiB); PPMd the model
//   size in its header (1 to 256 MiB, the most the format can declare).
//   Each thread keeps its largest such block per use for its next entry (deflate's scratch
//   buffers, Deflate64's 384 KiB output buffer, the bzip2 block, the LZMA and XZ dictionary,
//   the Zstandard context, the PPMd model), so archives of many entries do not pay for fresh
//   memory per entry; what a thread keeps is what one entry needed.
//
// One thread at a time per decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "zip/bounded_input.h"

namespace velk::zip {

inline constexpr std::uint64_t kDecoderMemoryLimit = 256ull << 20;

enum class Method : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    Zstandard = 93,
    Xz = 95,
    Ppmd = 98,
};

bool is_supported_method(std::uint16_t method);

class Decoder {
public:
    virtual ~Decoder() = default;
    // Writes the next decompressed bytes to the front of buffer and answers their count;
    // 0 only at the end of the stream (and on every call after it). Fails with
    // "invalid Zip archive: ..." (kind damaged) on corrupt or truncated data, "unsupported Zip
    // archive: ..." (kind unsupported) on a valid form the decoder does not read (a randomised
    // bzip2 block), with kind out_of_memory when its working memory cannot be had, or with a
    // read error.
    // REQUIRES: !buffer.empty()
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

struct DecoderSettings {
    std::uint16_t method = 0;
    std::uint16_t flags = 0;  // the entry's general-purpose flags
    std::uint64_t uncompressed_size = 0;
};

// A decoder for settings.method over input (the entry's compressed bytes). Fails with
// "unsupported Zip archive: Compression method not supported" for other methods, and with
// the method's own error when its header is damaged or asks for more than the memory limit.
Result<std::unique_ptr<Decoder>> make_decoder(const DecoderSettings& settings, BoundedInput input);

}  // namespace velk::zip
