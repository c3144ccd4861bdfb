// The constructors of the decoders, one per method; make_decoder() picks among them.
// Internal to the zip module.
#pragma once

#include <cstdint>
#include <memory>

#include "zip/decoder.h"

namespace velk::zip::decoders {

std::unique_ptr<Decoder> make_stored(BoundedInput input);
// Entries whose data and output both fit in this many bytes are decoded as a whole.
inline constexpr std::uint64_t kWholeBufferDeflateLimit = 8u << 20;
Result<std::unique_ptr<Decoder>> make_deflate(BoundedInput input, std::uint64_t uncompressed_size);
std::unique_ptr<Decoder> make_deflate64(BoundedInput input);
Result<std::unique_ptr<Decoder>> make_bzip2(BoundedInput input);
Result<std::unique_ptr<Decoder>> make_lzma(BoundedInput input, std::uint64_t uncompressed_size);
Result<std::unique_ptr<Decoder>> make_xz(BoundedInput input);
Result<std::unique_ptr<Decoder>> make_zstandard(BoundedInput input);
Result<std::unique_ptr<Decoder>> make_ppmd(BoundedInput input, std::uint64_t uncompressed_size);

}  // namespace velk::zip::decoders
