// Fuzzes every decoder on its own, behind the entry checks. An input is
//   1 byte   the method (an index into the supported methods),
//   4 bytes  the declared uncompressed size (kept below 4 MiB),
//   4 bytes  the expected CRC-32,
//   the rest the compressed stream.
// fuzz_zip_seeds writes such inputs from the entries of the committed fixtures.
// For bzip2 the own decoder is also checked against libbz2 on the same stream: the same bytes
// or both fail; the own one may only be stricter where it refuses on purpose. For deflate the
// streaming decoder (for entries too large to decode whole) is checked against zlib's: the
// same bytes and the same error, with no exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <bzlib.h>

#include "fuzz_limits.h"
#include "zip/bounded_input.h"
#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip/decoders/deflate_streaming.h"
#include "zip/entry_reader.h"

namespace {

constexpr velk::zip::Method kMethods[] = {
    velk::zip::Method::Stored, velk::zip::Method::Deflate,   velk::zip::Method::Deflate64, velk::zip::Method::Bzip2,
    velk::zip::Method::Lzma,   velk::zip::Method::Zstandard, velk::zip::Method::Xz,        velk::zip::Method::Ppmd,
};

// What a decoder made of a stream, up to the output cap.
struct Outcome {
    bool ended = false;  // the stream ended cleanly
    bool capped = false;  // reached the cap before ending or failing
    std::string bytes;
    std::string error;
};

// Decodes with what make(input) gives, up to the output cap.
template<typename Make>
Outcome decode_with(Make&& make, const std::uint8_t* data, std::size_t size)
{
    using namespace velk;
    Outcome outcome;
    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(data, data + size));
    auto decoder = make(zip::BoundedInput(source, 0, size));
    if (decoder.is_error()) {
        outcome.error = decoder.error().message();
        return outcome;
    }
    std::vector<std::uint8_t> buffer(fuzz::kReadBuffer);
    while (outcome.bytes.size() < fuzz::kEntryOutputCap) {
        auto count = decoder.value()->read(buffer);
        if (count.is_error()) {
            outcome.error = count.error().message();
            return outcome;
        }
        if (count.value() == 0) {
            outcome.ended = true;
            return outcome;
        }
        outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), count.value());
    }
    outcome.capped = true;
    return outcome;
}

Outcome decode_own_bzip2(const std::uint8_t* data, std::size_t size)
{
    return decode_with(
        [](velk::zip::BoundedInput input) {
            return velk::zip::make_decoder({static_cast<std::uint16_t>(velk::zip::Method::Bzip2), 0, 0},
                                           std::move(input));
        },
        data, size);
}

Outcome decode_with_libbz2(const std::uint8_t* data, std::size_t size)
{
    Outcome outcome;
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        std::abort();
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    stream.avail_in = static_cast<unsigned>(size);
    std::vector<char> buffer(velk::fuzz::kReadBuffer);
    while (outcome.bytes.size() < velk::fuzz::kEntryOutputCap) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<unsigned>(buffer.size());
        int status = BZ2_bzDecompress(&stream);
        std::size_t produced = buffer.size() - stream.avail_out;
        if (status == BZ_STREAM_END) {
            outcome.bytes.append(buffer.data(), produced);
            outcome.ended = true;
            break;
        }
        if (status != BZ_OK) {
            outcome.error = "libbz2 error " + std::to_string(status);
            break;
        }
        if (produced == 0 && stream.avail_in == 0) {
            outcome.error = "libbz2 wants more input";
            break;
        }
        outcome.bytes.append(buffer.data(), produced);
    }
    if (!outcome.ended && outcome.error.empty())
        outcome.capped = true;
    BZ2_bzDecompressEnd(&stream);
    return outcome;
}

// Refusals of the own decoder that libbz2 does not make: randomised blocks (an obsolete form
// no compressor of the last two decades writes) and over-subscribed codes.
bool is_deliberately_stricter(const std::string& error)
{
    return error.find("randomised bzip2 block") != std::string::npos ||
           error.find("(over-subscribed Huffman code)") != std::string::npos;
}

const char* state_of(const Outcome& outcome)
{
    return outcome.ended ? "ended" : outcome.capped ? "capped" : "failed";
}

void check_streaming_deflate_against_zlib(const std::uint8_t* data, std::size_t size)
{
    Outcome streaming = decode_with(velk::zip::decoders::make_streaming_deflate, data, size);
    Outcome reference = decode_with(velk::zip::decoders::make_zlib_deflate, data, size);
    if (streaming.ended != reference.ended || streaming.capped != reference.capped ||
        streaming.bytes != reference.bytes || streaming.error != reference.error) {
        std::fprintf(stderr, "deflate decoders disagree: streaming %s (%zu bytes, %s), zlib %s (%zu bytes, %s)\n",
                     state_of(streaming), streaming.bytes.size(), streaming.error.c_str(), state_of(reference),
                     reference.bytes.size(), reference.error.c_str());
        std::abort();
    }
}

void check_bzip2_against_libbz2(const std::uint8_t* data, std::size_t size)
{
    Outcome own = decode_own_bzip2(data, size);
    Outcome reference = decode_with_libbz2(data, size);
    bool agree;
    if (own.ended || reference.ended)
        agree = (own.ended && reference.ended && own.bytes == reference.bytes) ||
                (reference.ended && is_deliberately_stricter(own.error));
    else if (own.capped && reference.capped)
        agree = own.bytes == reference.bytes;
    else if (own.capped || reference.capped)
        agree = reference.capped && is_deliberately_stricter(own.error);
    else
        agree = true;  // both failed
    if (!agree) {
        std::fprintf(stderr, "bzip2 decoders disagree: own %s (%zu bytes, %s), libbz2 %s (%zu bytes, %s)\n",
                     state_of(own), own.bytes.size(), own.error.c_str(), state_of(reference), reference.bytes.size(),
                     reference.error.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velk;
    if (size < 9)
        return 0;
    auto method = kMethods[data[0] % std::size(kMethods)];
    std::uint32_t declared;
    std::uint32_t crc;
    std::memcpy(&declared, data + 1, 4);
    std::memcpy(&crc, data + 5, 4);
    declared %= 4u << 20;

    if (method == zip::Method::Bzip2)
        check_bzip2_against_libbz2(data + 9, size - 9);
    if (method == zip::Method::Deflate)
        check_streaming_deflate_against_zlib(data + 9, size - 9);

    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(data + 9, data + size));
    zip::BoundedInput input(source, 0, size - 9);
    auto decoder = zip::make_decoder({static_cast<std::uint16_t>(method), 0, declared}, std::move(input));
    if (decoder.is_error())
        return 0;
    zip::EntryReader reader(decoder.release_value(), "fuzz", declared, crc);
    std::vector<std::uint8_t> buffer(fuzz::kReadBuffer);
    std::uint64_t produced = 0;
    while (produced < fuzz::kEntryOutputCap) {
        auto count = reader.read(buffer);
        if (count.is_error() || count.value() == 0)
            break;
        produced += count.value();
    }
    return 0;
}
