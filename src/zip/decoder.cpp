/*
 * Maps an entry's method number to the decoder that reads it. One switch answers whether a number
 * is known, the other moves the input into the matching factory. Both must list the same methods,
 * or the check would disagree with what can be built.
 */
#include "zip/decoder.h"

#include "zip/decoders/decoders.h"
#include "zip/errors.h"

namespace velk::zip {

bool is_supported_method(std::uint16_t method)
{
    // The enum's underlying type is fixed, so casting an unlisted number is well defined; 1, for
    // example, matches no case and falls through to false.
    switch (static_cast<Method>(method)) {
    case Method::Stored:
    case Method::Deflate:
    case Method::Deflate64:
    case Method::Bzip2:
    case Method::Lzma:
    case Method::Zstandard:
    case Method::Xz:
    case Method::Ppmd:
        return true;
    }
    return false;
}

Result<std::unique_ptr<Decoder>> make_decoder(const DecoderSettings& settings, BoundedInput input)
{
    switch (static_cast<Method>(settings.method)) {
    case Method::Stored:
        return decoders::make_stored(std::move(input));
    case Method::Deflate:
        return decoders::make_deflate(std::move(input), settings.uncompressed_size);
    case Method::Deflate64:
        return decoders::make_deflate64(std::move(input));
    case Method::Bzip2:
        return decoders::make_bzip2(std::move(input));
    case Method::Lzma:
        // Whether an end marker follows the data (flag bit 1) needs no telling: the decoder
        // knows the size and accepts the marker when present.
        return decoders::make_lzma(std::move(input), settings.uncompressed_size);
    case Method::Zstandard:
        return decoders::make_zstandard(std::move(input));
    case Method::Xz:
        return decoders::make_xz(std::move(input));
    case Method::Ppmd:
        return decoders::make_ppmd(std::move(input), settings.uncompressed_size);
    }
    // Numbers without a case end up here, as an error result and not a null decoder.
    return unsupported_archive("Compression method not supported");
}

}  // namespace velk::zip
