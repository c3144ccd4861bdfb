// The streaming deflate decoders, for entries too large to decode as a whole.
// Internal to the zip module.
#pragma once

#include <memory>

#include "base/result.h"
#include "zip/decoder.h"

namespace velk::zip::decoders {

// zlib's raw inflate: the reference for which streams are corrupt and what the error says.
Result<std::unique_ptr<Decoder>> make_zlib_deflate(BoundedInput input);

// ISA-L's inflate, about twice as fast as zlib's on compressed data. When it fails, the entry
// is decoded again by zlib from its start and the bytes already handed out are skipped, so a
// damaged entry gives the same bytes and the same error as zlib alone. About 90 KiB.
Result<std::unique_ptr<Decoder>> make_streaming_deflate(BoundedInput input);

}  // namespace velk::zip::decoders
