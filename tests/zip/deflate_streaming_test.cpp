// The streaming deflate decoder against zlib's, the reference: the same bytes for every valid
// stream, and for a damaged one the same bytes handed out before the same error.
#include <random>

#include <zlib.h>

#include <gtest/gtest.h>

#include "zip/byte_source.h"
#include "zip/decoders/deflate_streaming.h"
#include "zip_builder.h"

namespace velk::testing {
namespace {

using MakeDecoder = Result<std::unique_ptr<zip::Decoder>> (*)(zip::BoundedInput);

struct Outcome {
    std::string bytes;  // what was handed out before the end or the error
    std::string error;  // empty when the stream ended cleanly
};

Outcome decode(MakeDecoder make, const std::string& stream, std::size_t piece_size)
{
    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(stream.begin(), stream.end()));
    auto decoder = make(zip::BoundedInput(source, 0, stream.size(), 4096));
    if (decoder.is_error())
        return {.error = decoder.error().message()};
    Outcome outcome;
    std::vector<std::uint8_t> buffer(piece_size);
    for (;;) {
        auto count = decoder.value()->read(buffer);
        if (count.is_error()) {
            outcome.error = count.error().message();
            return outcome;
        }
        if (count.value() == 0)
            return outcome;
        outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), count.value());
    }
}

// Words with numbers (matches and dynamic Huffman blocks) around a stretch of random bytes
// (stored blocks).
std::string mixed_data()
{
    std::mt19937 generator(7);
    const char* words[] = {"tooth ", "crown ", "implant ", "scan ", "bridge ", "\n", "molar "};
    std::string out;
    while (out.size() < (1u << 20))
        out += words[generator() % std::size(words)] + std::to_string(generator() % 1000);
    for (int i = 0; i < 200'000; ++i)
        out.push_back(static_cast<char>(generator()));
    while (out.size() < (2u << 20))
        out += words[generator() % std::size(words)];
    return out;
}

struct FlushedStream {
    std::string bytes;
    std::vector<std::size_t> block_starts;  // byte-aligned starts of blocks after the first
};

// data deflated with a full flush every quarter, so that later blocks start on a byte of
// their own where a test can damage their header.
FlushedStream deflate_in_quarters(const std::string& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    FlushedStream out;
    out.bytes.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_out = reinterpret_cast<Bytef*>(out.bytes.data());
    stream.avail_out = static_cast<uInt>(out.bytes.size());
    std::size_t quarter = data.size() / 4;
    for (int part = 0; part < 4; ++part) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data())) + part * quarter;
        stream.avail_in = static_cast<uInt>(part == 3 ? data.size() - 3 * quarter : quarter);
        int flush = part == 3 ? Z_FINISH : Z_FULL_FLUSH;
        if (deflate(&stream, flush) != (part == 3 ? Z_STREAM_END : Z_OK))
            throw std::runtime_error("deflate");
        if (part < 3)
            out.block_starts.push_back(stream.total_out);
    }
    out.bytes.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(DeflateStreaming, ValidStreamsInPiecesOfAnySize)
{
    std::string random_only = mixed_data().substr(1u << 20, 100'000);
    for (const std::string& data : {mixed_data(), std::string(), std::string("x"), random_only}) {
        std::string stream = deflate_raw(data);
        for (std::size_t piece_size : {std::size_t{1}, std::size_t{4099}, std::size_t{1} << 20}) {
            if (piece_size == 1 && data.size() > 100'000)
                continue;  // a byte at a time over megabytes only adds run time
            SCOPED_TRACE(::testing::Message() << data.size() << " bytes in pieces of " << piece_size);
            Outcome outcome = decode(zip::decoders::make_streaming_deflate, stream, piece_size);
            EXPECT_EQ(outcome.error, "");
            EXPECT_TRUE(outcome.bytes == data);
        }
    }
}

TEST(DeflateStreaming, DamagedStreamsFailAsZlibDoesAfterTheSameBytes)
{
    const FlushedStream flushed = deflate_in_quarters(mixed_data());
    const std::string& stream = flushed.bytes;
    std::vector<std::pair<std::string, std::string>> variants;
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, stream.size() / 3, stream.size() - 1})
        variants.emplace_back("cut to " + std::to_string(keep), stream.substr(0, keep));
    // Headers of later blocks: a block type that does not exist, stored lengths that do not
    // match, a dynamic header whose code lengths make no code.
    const std::pair<const char*, std::string> headers[] = {
        {"invalid block type", std::string("\x07", 1)},
        {"stored lengths", std::string("\x00\x12\x34\x00\x00", 5)},
        {"code lengths", std::string("\x05\xff\xff\xff", 4)},
    };
    for (std::size_t start : flushed.block_starts)
        for (const auto& [what, header] : headers)
            variants.emplace_back(what + (" at " + std::to_string(start)),
                                  std::string(stream).replace(start, header.size(), header));
    for (std::size_t at = 0; at < stream.size(); at += stream.size() / 20) {
        std::string flipped = stream;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
        variants.emplace_back("flipped at " + std::to_string(at), flipped);
    }

    std::size_t failed_after_output = 0;
    for (const auto& [name, variant] : variants) {
        for (std::size_t piece_size : {std::size_t{4099}, std::size_t{65536}}) {
            SCOPED_TRACE(::testing::Message() << name << ", pieces of " << piece_size);
            Outcome ours = decode(zip::decoders::make_streaming_deflate, variant, piece_size);
            Outcome reference = decode(zip::decoders::make_zlib_deflate, variant, piece_size);
            EXPECT_EQ(ours.error, reference.error);
            EXPECT_EQ(ours.bytes.size(), reference.bytes.size());
            EXPECT_TRUE(ours.bytes == reference.bytes);
            if (!ours.error.empty() && !ours.bytes.empty())
                ++failed_after_output;
        }
    }
    // The skip over bytes already handed out is only exercised by failures after some output:
    // every damaged header of a later block gives one, in both piece sizes.
    EXPECT_GE(failed_after_output, 2 * flushed.block_starts.size() * std::size(headers));
}

}  // namespace
}  // namespace velk::testing
