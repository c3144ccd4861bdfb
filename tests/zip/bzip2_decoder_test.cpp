// The own bzip2 decoder: round trips against libbz2's compressor over inputs at the edges of
// each stage, and damaged streams, built by changing a valid stream or written bit by bit,
// that must fail with the reason of the check that catches them.
#include <cstring>
#include <functional>
#include <random>

#include <bzlib.h>
#include <gtest/gtest.h>

#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip_test_helpers.h"

namespace velk::testing {
namespace {

std::string compress(const std::string& data, int level)
{
    // The worst case of bzip2 is a little over the input's size.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    int status = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                          static_cast<unsigned>(data.size()), level, 0, 30);
    if (status != BZ_OK)
        throw std::runtime_error("libbz2 compression failed: " + std::to_string(status));
    out.resize(size);
    return out;
}

Result<std::string> decode(const std::string& stream, std::size_t buffer_size)
{
    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(stream.begin(), stream.end()));
    zip::BoundedInput input(source, 0, stream.size(), 4096);
    auto decoder = TRY(zip::make_decoder({static_cast<std::uint16_t>(zip::Method::Bzip2), 0, 0}, std::move(input)));
    return read_to_end(*decoder, buffer_size);
}

std::string random_bytes(std::size_t size, unsigned alphabet, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(generator() % alphabet);
    return out;
}

// Runs of each length from 1 to max_run of changing bytes: every count of the four-byte
// stage and many lengths of zero runs after move-to-front.
std::string runs(unsigned max_run)
{
    std::string out;
    for (unsigned length = 1; length <= max_run; ++length)
        out.append(length, static_cast<char>('a' + length % 7));
    return out;
}

std::string all_byte_values()
{
    std::string out;
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value)
            out.push_back(static_cast<char>(round == 1 ? 255 - value : value));
    return out;
}

TEST(Bzip2Decoder, RoundTripsWhatLibbz2Compresses)
{
    struct Case {
        const char* name;
        std::function<std::string()> data;
        int level;
    };
    const Case cases[] = {
        {"empty", [] { return std::string(); }, 9},
        {"one byte", [] { return std::string("x"); }, 9},
        {"four equal bytes", [] { return std::string(4, 'q'); }, 9},
        {"five equal bytes", [] { return std::string(5, 'q'); }, 9},
        {"run of 259 (4 + the largest count)", [] { return std::string(259, 'r'); }, 9},
        {"run of 260", [] { return std::string(260, 'r'); }, 9},
        {"runs of every length to 600", [] { return runs(600); }, 9},
        {"a megabyte of one byte (long zero runs)", [] { return std::string(1 << 20, '\0'); }, 9},
        {"all 256 byte values", all_byte_values, 9},
        {"random bytes, block size 1, three blocks", [] { return random_bytes(250'000, 256, 1); }, 1},
        {"text-like bytes, block size 1, five blocks", [] { return random_bytes(450'000, 20, 2); }, 1},
        {"900,000 random bytes, block size 9", [] { return random_bytes(900'000, 256, 3); }, 9},
        {"three blocks of size 9", [] { return random_bytes(2'000'000, 40, 4); }, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.data();
        std::string stream = compress(data, c.level);
        for (std::size_t buffer_size : {std::size_t{1}, std::size_t{4099}, std::size_t{1} << 20}) {
            if (buffer_size == 1 && data.size() > 100'000)
                continue;
            auto decoded = decode(stream, buffer_size);
            ASSERT_TRUE(decoded) << decoded.error().message();
            EXPECT_TRUE(decoded.value() == data)
                << "buffer " << buffer_size << ": " << decoded.value().size() << " bytes of " << data.size();
        }
    }
}

// Writes a bzip2 stream bit by bit, most significant first, for defects no compressor makes.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;)
            put_bit((value >> i) & 1);
    }
    void put_bits(const std::string& zeros_and_ones)
    {
        for (char c : zeros_and_ones)
            put_bit(c == '1');
    }
    std::string finish() const { return m_bytes; }

private:
    void put_bit(std::uint32_t bit)
    {
        if (m_used % 8 == 0)
            m_bytes.push_back('\0');
        if (bit)
            m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_used % 8)));
        ++m_used;
    }
    std::string m_bytes;
    std::size_t m_used = 0;
};

std::uint32_t reference_crc(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (char c : data) {
        crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// One block over the bytes in_use, its symbols given as code bits. The valid default decodes
// to "a": RUNA (a run of one of the first byte), then the end of block.
struct HandBlock {
    char level = '1';
    std::string in_use = "a";
    unsigned tables = 2;
    std::vector<unsigned> selectors = {0};  // move-to-front positions
    std::vector<int> lengths = {1, 2, 2};  // each table's; RUNA 0, RUNB 10, then 11...
    int first_length = -1;  // written instead of lengths[0] when not negative
    std::string symbols = "0"
                          "11";
    std::uint32_t start = 0;
    std::string content = "a";  // for the CRCs
    std::uint32_t stream_crc_flip = 0;
};

std::string write_stream(const HandBlock& b)
{
    BitWriter w;
    for (char c : std::string("BZh") + b.level)
        w.put(static_cast<std::uint8_t>(c), 8);
    w.put(0x314159, 24);
    w.put(0x265359, 24);
    std::uint32_t crc = reference_crc(b.content);
    w.put(crc, 32);
    w.put(0, 1);
    w.put(b.start, 24);
    std::uint32_t ranges = 0;
    std::uint32_t flags[16] = {};
    for (char c : b.in_use) {
        auto byte = static_cast<std::uint8_t>(c);
        ranges |= 0x8000u >> (byte / 16);
        flags[byte / 16] |= 0x8000u >> (byte % 16);
    }
    w.put(ranges, 16);
    for (unsigned range = 0; range < 16; ++range)
        if (ranges & (0x8000u >> range))
            w.put(flags[range], 16);
    w.put(b.tables, 3);
    w.put(static_cast<std::uint32_t>(b.selectors.size()), 15);
    for (unsigned position : b.selectors) {
        w.put_bits(std::string(position, '1') + "0");
    }
    for (unsigned t = 0; t < b.tables; ++t) {
        int current = b.first_length >= 0 ? b.first_length : b.lengths[0];
        w.put(static_cast<std::uint32_t>(current), 5);
        for (int length : b.lengths) {
            for (; current < length; ++current)
                w.put_bits("10");
            for (; current > length; --current)
                w.put_bits("11");
            w.put_bits("0");
        }
    }
    w.put_bits(b.symbols);
    w.put(0x177245, 24);
    w.put(0x385090, 24);
    w.put(crc ^ b.stream_crc_flip, 32);
    return w.finish();
}

// A run of length as RUNA and RUNB digits, least significant first.
std::string run_symbols(std::uint32_t length, const std::string& runa, const std::string& runb)
{
    std::string out;
    while (length > 0) {
        if (length % 2 == 1) {
            out += runa;
            length = (length - 1) / 2;
        } else {
            out += runb;
            length = (length - 2) / 2;
        }
    }
    return out;
}

TEST(Bzip2Decoder, HandWrittenStreamsDecodeOrFailWithTheirReason)
{
    // Two bytes in use: codes RUNA 00, RUNB 01, position 1 "10", end of block "11".
    HandBlock two_bytes{.in_use = "ab", .lengths = {2, 2, 2, 2}};
    std::string run_of_a = run_symbols(100'000, "00", "01");

    struct Case {
        const char* name;
        std::function<void(HandBlock&)> change;
        std::string expected;  // the decoded bytes, or the error's text
        bool fails = true;
    };
    const Case cases[] = {
        {"the valid block", [](HandBlock&) {}, "a", false},
        // "aab" sorts its rotations as aab, aba, baa: the last bytes are "baa", move-to-front
        // positions 1, 1, then a run of one.
        {"move-to-front steps and a run",
         [&](HandBlock& b) {
             b = two_bytes;
             b.symbols = "10"
                         "10"
                         "00"
                         "11";
             b.content = "aab";
         },
         "aab", false},
        // The last bytes "bab" link position 0 to 1 and back, 2 to itself: no single cycle, so
        // no text has them; the format still defines the bytes as the walk from the start.
        {"links in more than one cycle",
         [&](HandBlock& b) {
             b = two_bytes;
             b.symbols = "10"
                         "10"
                         "10"
                         "11";
             b.content = "aba";
         },
         "aba", false},
        {"bad block size", [](HandBlock& b) { b.level = '0'; }, "corrupt bzip2 data (bad block size)"},
        {"empty symbol map", [](HandBlock& b) { b.in_use = ""; }, "corrupt bzip2 data (empty symbol map)"},
        {"one table", [](HandBlock& b) { b.tables = 1; }, "corrupt bzip2 data (Huffman table count out of range)"},
        {"seven tables", [](HandBlock& b) { b.tables = 7; }, "corrupt bzip2 data (Huffman table count out of range)"},
        {"no selectors", [](HandBlock& b) { b.selectors = {}; }, "corrupt bzip2 data (selector count out of range)"},
        {"selector past the tables", [](HandBlock& b) { b.selectors = {2}; },
         "corrupt bzip2 data (selector out of range)"},
        {"code length 0", [](HandBlock& b) { b.first_length = 0; }, "corrupt bzip2 data (code length out of range)"},
        {"code length 21",
         [](HandBlock& b) {
             b.lengths = {1, 21, 2};
         },
         "corrupt bzip2 data (code length out of range)"},
        {"over-subscribed code",
         [](HandBlock& b) {
             b.lengths = {1, 1, 1};
         },
         "corrupt bzip2 data (over-subscribed Huffman code)"},
        {"a code the incomplete set lacks",
         [](HandBlock& b) {
             b.lengths = {2, 2, 2};
             b.symbols = "11";
         },
         "corrupt bzip2 data (invalid Huffman code)"},
        {"run longer than the block", [](HandBlock& b) { b.symbols = run_symbols(100'001, "0", "10") + "11"; },
         "corrupt bzip2 data (run longer than the block)"},
        // 100,000 bytes 'a' fill a block of size 1; the run-length stage reads every fifth one
        // as a count of 97 more.
        {"a block that fills its size exactly",
         [](HandBlock& b) {
             b.symbols = run_symbols(100'000, "0", "10") + "11";
             b.content = std::string(2'020'000, 'a');
         },
         std::string(2'020'000, 'a'), false},
        {"a full block, then one byte more",
         [&](HandBlock& b) {
             b = two_bytes;
             std::string symbols = run_of_a + "10" + "11";
             b.selectors.assign((symbols.size() / 2 + 49) / 50, 0);
             b.symbols = symbols;
         },
         "corrupt bzip2 data (block larger than its size)"},
        {"more symbols than selectors",
         [&](HandBlock& b) {
             b = two_bytes;
             b.symbols.clear();
             for (int i = 0; i < 51; ++i)
                 b.symbols += "10";
         },
         "corrupt bzip2 data (more symbols than selectors)"},
        {"start pointer past the block", [](HandBlock& b) { b.start = 1; },
         "corrupt bzip2 data (start pointer out of range)"},
        {"content that does not match the block CRC", [](HandBlock& b) { b.content = "b"; },
         "corrupt bzip2 data (block CRC mismatch)"},
        {"stream CRC mismatch", [](HandBlock& b) { b.stream_crc_flip = 1; },
         "corrupt bzip2 data (stream CRC mismatch)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandBlock block;
        c.change(block);
        auto decoded = decode(write_stream(block), 4096);
        if (!c.fails) {
            ASSERT_TRUE(decoded) << decoded.error().message();
            EXPECT_TRUE(decoded.value() == c.expected) << decoded.value().size() << " bytes";
            // The writer itself is checked by libbz2 reading the same stream.
            std::string stream = write_stream(block);
            std::string out(c.expected.size() + 16, '\0');
            auto size = static_cast<unsigned>(out.size());
            ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &size, stream.data(), static_cast<unsigned>(stream.size()),
                                                 0, 0),
                      BZ_OK);
            out.resize(size);
            EXPECT_TRUE(out == c.expected);
        } else {
            ASSERT_TRUE(decoded.is_error());
            EXPECT_EQ(decoded.error().message(), std::string("invalid Zip archive: ") + c.expected);
        }
    }
}

TEST(Bzip2Decoder, DamagedLibbz2StreamsFailWithTheirReason)
{
    const std::string data = random_bytes(250'000, 30, 5);
    const std::string valid = compress(data, 1);
    auto flipped = [&](std::size_t at, std::uint8_t mask) {
        std::string s = valid;
        s[at] = static_cast<char>(s[at] ^ mask);
        return s;
    };
    struct Case {
        const char* name;
        std::string stream;
        const char* reason;
    };
    const Case cases[] = {
        {"bad stream magic", flipped(0, 0x01), "invalid Zip archive: corrupt bzip2 data (not a bzip2 stream)"},
        {"block size 0", flipped(3, '1' ^ '0'), "invalid Zip archive: corrupt bzip2 data (bad block size)"},
        {"bad block magic", flipped(5, 0x10), "invalid Zip archive: corrupt bzip2 data (bad block magic)"},
        {"stored block CRC changed", flipped(11, 0x01), "invalid Zip archive: corrupt bzip2 data (block CRC mismatch)"},
        // An obsolete form, not damage: a new download would bring the same block.
        {"randomised bit set", flipped(14, 0x80), "unsupported Zip archive: randomised bzip2 block"},
        {"empty input", "", "invalid Zip archive: bzip2 data ends before the end of its stream"},
        {"header only", valid.substr(0, 4), "invalid Zip archive: bzip2 data ends before the end of its stream"},
        {"cut inside the first block", valid.substr(0, valid.size() / 5),
         "invalid Zip archive: bzip2 data ends before the end of its stream"},
        {"cut inside the last block", valid.substr(0, valid.size() - 30),
         "invalid Zip archive: bzip2 data ends before the end of its stream"},
        {"cut inside the stream CRC", valid.substr(0, valid.size() - 2),
         "invalid Zip archive: bzip2 data ends before the end of its stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.stream, 65536);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message(), c.reason);
    }
    // Every flipped bit is caught or, as a CRC cannot catch all, gives the original bytes.
    for (std::size_t at = 4; at < valid.size(); at += valid.size() / 101) {
        auto decoded = decode(flipped(at, 0x04), 65536);
        if (decoded) {
            EXPECT_TRUE(decoded.value() == data) << "flip at " << at;
        }
    }
}

}  // namespace
}  // namespace velk::testing
