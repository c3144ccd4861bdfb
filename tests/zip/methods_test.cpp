// Every compression method, on archives made by the real tools where a tool writes the
// method, and on hand-made streams for what no tool writes (Deflate64's longest lengths).
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixture_content.h"
#include "test_support.h"
#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip_builder.h"
#include "zip_test_helpers.h"

namespace velk::testing {
namespace {

using zip::Method;
namespace fx = zip_fixtures;

struct FixtureCase {
    const char* file;
    Method method;
    fx::Tree expected;
};

// Opens the fixture, checks that its file entries really use the method, and compares every
// entry with what was put in.
void expect_fixture_decodes(const FixtureCase& c, std::size_t buffer_size)
{
    SCOPED_TRACE(std::string(c.file) + " buffer " + std::to_string(buffer_size));
    auto archive = open_file(fx::directory() / c.file);
    ASSERT_TRUE(archive) << archive.error().message();
    std::size_t files = 0;
    std::set<std::uint16_t> methods;
    for (std::size_t i = 0; i < archive.value().entry_count(); ++i) {
        const auto& entry = archive.value().entry(i);
        if (entry.is_directory())
            continue;
        ASSERT_TRUE(c.expected.count(entry.name)) << entry.name;
        const auto& want = c.expected.at(entry.name);
        ASSERT_TRUE(want.has_value()) << entry.name;
        // Writers store empty and incompressible files without compression.
        methods.insert(entry.method);
        auto data = read_entry(archive.value(), i, buffer_size);
        ASSERT_TRUE(data) << data.error().message();
        EXPECT_TRUE(data.value() == *want) << entry.name << ": decoded bytes differ";
        ++files;
    }
    std::size_t expected_files = 0;
    for (const auto& [name, contents] : c.expected)
        expected_files += contents.has_value();
    EXPECT_EQ(files, expected_files);
    EXPECT_TRUE(methods.count(static_cast<std::uint16_t>(c.method))) << "no entry uses the method";
}

TEST(ZipMethods, ToolMadeArchivesOfEveryMethod)
{
    fx::Tree pressure = fx::ppmd_pressure();
    fx::Tree small = {{"small.txt", fx::small_text()}};
    const FixtureCase cases[] = {
        {"method_stored.zip", Method::Stored, fx::tree()},
        {"method_deflate.zip", Method::Deflate, fx::tree()},
        {"method_deflate64.zip", Method::Deflate64, fx::tree()},
        {"deflate64_far.zip", Method::Deflate64, {{"far.bin", fx::far_matches()}}},
        {"method_bzip2.zip", Method::Bzip2, fx::tree()},
        {"method_lzma.zip", Method::Lzma, fx::tree()},
        {"method_lzma_no_end_marker.zip", Method::Lzma, fx::tree()},
        {"method_xz.zip", Method::Xz, fx::tree()},
        {"method_ppmd.zip", Method::Ppmd, fx::tree()},
        {"ppmd_order2.zip", Method::Ppmd, small},
        {"ppmd_order16.zip", Method::Ppmd, small},
        // A 1 MiB model fills up many times over: both ways of recovering.
        {"ppmd_restart.zip", Method::Ppmd, pressure},
        {"ppmd_cut_off.zip", Method::Ppmd, pressure},
    };
    for (const auto& c : cases)
        expect_fixture_decodes(c, std::size_t{64} * 1024);
}

TEST(ZipMethods, OutputPiecesOfAnySize)
{
    const std::pair<const char*, Method> files[] = {{"method_deflate.zip", Method::Deflate},
                                                    {"method_deflate64.zip", Method::Deflate64},
                                                    {"method_ppmd.zip", Method::Ppmd},
                                                    {"method_xz.zip", Method::Xz},
                                                    {"method_bzip2.zip", Method::Bzip2}};
    for (const auto& [file, method] : files)
        for (std::size_t buffer_size : {std::size_t{1}, std::size_t{8191}, std::size_t{1} << 20})
            expect_fixture_decodes({file, method, fx::tree()}, buffer_size);
}

// Reads two entries of one archive in turns, a piece of each at a time, on one thread.
void read_side_by_side(const zip::ZipArchive& archive, std::size_t first_index, std::size_t second_index,
                       std::size_t piece, std::string (&read)[2])
{
    auto first = archive.open_entry(first_index);
    auto second = archive.open_entry(second_index);
    ASSERT_TRUE(first && second);
    std::vector<std::uint8_t> buffer(piece);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 2; ++i) {
            auto count = (i == 0 ? first : second).value()->read(buffer);
            ASSERT_TRUE(count) << count.error().message();
            read[i].append(reinterpret_cast<const char*>(buffer.data()), count.value());
            more = more || count.value() > 0;
        }
    }
}

TEST(ZipMethods, DeflateEntriesReadSideBySide)
{
    // Each deflate entry is decoded whole before it is handed out: two open on one thread
    // must not share where they keep their bytes, also when the thread kept a buffer from
    // the round before.
    std::string text = fx::text(300000, 31);
    std::string binary = fx::binary(200000, 32);
    auto archive = open_bytes(ZipBuilder().file("text.txt", text, 8).file("binary.bin", binary, 8).build());
    ASSERT_TRUE(archive) << archive.error().message();
    for (int round = 0; round < 2; ++round) {
        std::string read[2];
        read_side_by_side(archive.value(), 0, 1, 4096, read);
        EXPECT_TRUE(read[0] == text) << "round " << round;
        EXPECT_TRUE(read[1] == binary) << "round " << round;
    }
}

// An .xz stream with an 8 MiB dictionary, as xz's default level writes it.
std::string xz_compress(const std::string& data)
{
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    std::size_t size = 0;
    lzma_ret status =
        lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
    if (status != LZMA_OK)
        throw std::runtime_error("xz compression failed: " + std::to_string(static_cast<int>(status)));
    out.resize(size);
    return out;
}

TEST(ZipMethods, EntriesOfMethodsWithKeptMemoryReadSideBySide)
{
    // A thread keeps the large memory of its last PPMd, XZ or Deflate64 entry (model,
    // dictionary, output) for the next one: two entries alive at once must still each have
    // their own, and one built in memory another entry used must decode the same.
    fx::Tree tree = fx::tree();
    std::string text = fx::text(60000, 31);
    std::string binary = fx::binary(9000, 32);
    std::string xz_archive =
        ZipBuilder()
            .add({.name = "text.txt", .data = text, .method = 95, .compressed = xz_compress(text)})
            .add({.name = "binary.bin", .data = binary, .method = 95, .compressed = xz_compress(binary)})
            .build();
    struct Case {
        const char* label;
        Result<zip::ZipArchive> archive;
        std::size_t indexes[2];
        std::string expected[2];
    };
    Case cases[] = {
        {"PPMd", open_file(fx::directory() / "method_ppmd.zip"), {}, {}},
        {"Deflate64", open_file(fx::directory() / "method_deflate64.zip"), {}, {}},
        {"XZ", open_bytes(xz_archive), {0, 1}, {text, binary}},
    };
    // The fixtures' first two entries of their method.
    for (auto [c, method] : {std::pair{&cases[0], Method::Ppmd}, std::pair{&cases[1], Method::Deflate64}}) {
        ASSERT_TRUE(c->archive) << c->archive.error().message();
        std::size_t found = 0;
        for (std::size_t i = 0; i < c->archive.value().entry_count() && found < 2; ++i) {
            const zip::Entry& entry = c->archive.value().entry(i);
            if (entry.method == static_cast<std::uint16_t>(method)) {
                c->indexes[found] = i;
                c->expected[found++] = *tree.at(entry.name);
            }
        }
        ASSERT_EQ(found, 2u) << c->label;
    }
    for (Case& c : cases) {
        ASSERT_TRUE(c.archive) << c.label << ": " << c.archive.error().message();
        for (int round = 0; round < 2; ++round) {
            std::string read[2];
            read_side_by_side(c.archive.value(), c.indexes[0], c.indexes[1], 777, read);
            for (int k = 0; k < 2; ++k)
                EXPECT_TRUE(read[k] == c.expected[k]) << c.label << " entry " << k << " round " << round;
        }
    }
}

TEST(ZipMethods, Zstandard)
{
    std::string text = fx::text(50000, 21);
    std::string binary = fx::binary(7000, 22);
    // Two frames one after the other, as a streaming writer may leave them.
    std::string two_frames_data = text.substr(0, 20000) + binary;
    std::string two_frames = zstd_compress(text.substr(0, 20000)) + zstd_compress(binary);
    auto archive =
        open_bytes(ZipBuilder()
                       .file("text.txt", text, 93)
                       .file("binary.bin", binary, 93)
                       .add({.name = "frames.bin", .data = two_frames_data, .method = 93, .compressed = two_frames})
                       .build());
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_TRUE(read_entry(archive.value(), 0).value_or("?") == text);
    EXPECT_TRUE(read_entry(archive.value(), 1).value_or("?") == binary);
    EXPECT_TRUE(read_entry(archive.value(), 2).value_or("?") == two_frames_data);
}

// Deflate bits, least significant first; Huffman codes go in most significant bit first.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            push((value >> i) & 1);
    }
    void code(std::uint32_t code, unsigned length)
    {
        for (unsigned i = length; i-- > 0;)
            push((code >> i) & 1);
    }
    // The fixed literal/length code of symbol.
    void fixed_symbol(unsigned symbol)
    {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
    void align() { m_bit = 0; }
    void byte(std::uint8_t value) { m_bytes += static_cast<char>(value); }
    const std::string& bytes() const { return m_bytes; }

private:
    void push(unsigned bit)
    {
        if (m_bit == 0)
            m_bytes += '\0';
        m_bytes.back() = static_cast<char>(m_bytes.back() | (bit << m_bit));
        m_bit = (m_bit + 1) % 8;
    }
    std::string m_bytes;
    unsigned m_bit = 0;
};

// A distance (1 to 65536) in a fixed-code block: its code and extra bits.
void write_fixed_distance(BitWriter& w, std::uint32_t distance)
{
    static constexpr std::uint32_t kDistanceBase[] = {
        1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
        257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    static constexpr unsigned kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
    unsigned code = 0;
    while (code + 1 < std::size(kDistanceBase) && kDistanceBase[code + 1] <= distance)
        ++code;
    w.code(code, 5);
    w.bits(distance - kDistanceBase[code], kDistanceExtra[code]);
}

// A method's stream decoded on its own, without a container around it.
Result<std::string> decode_raw(Method method, const std::string& stream, std::uint64_t size)
{
    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(stream.begin(), stream.end()));
    auto decoder = TRY(
        zip::make_decoder({static_cast<std::uint16_t>(method), 0, size}, zip::BoundedInput(source, 0, stream.size())));
    std::string out;
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        std::size_t count = TRY(decoder->read(buffer));
        if (count == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
}

TEST(ZipMethods, Deflate64LongestLengthAndFarthestDistances)
{
    // 'a', then length code 285 with all 16 extra bits set: 65538 more copies at distance 1.
    BitWriter longest;
    longest.bits(1, 1);  // last block
    longest.bits(1, 2);  // fixed codes
    longest.fixed_symbol('a');
    longest.fixed_symbol(285);
    longest.bits(0xFFFF, 16);
    longest.code(0, 5);  // distance code 0: distance 1
    longest.fixed_symbol(256);
    auto decoded = decode_raw(Method::Deflate64, longest.bytes(), 65539);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded.value(), std::string(65539, 'a'));

    // 60000 stored bytes, then copies from distance codes 31 and 30 (with extra bits).
    std::string history = fx::binary(60000, 31);
    BitWriter far;
    far.bits(0, 1);
    far.bits(0, 2);  // stored
    far.align();
    for (std::uint32_t v : {60000u & 0xFF, 60000u >> 8, (60000u ^ 0xFFFF) & 0xFF, (60000u ^ 0xFFFF) >> 8})
        far.byte(static_cast<std::uint8_t>(v));
    for (char c : history)
        far.byte(static_cast<std::uint8_t>(c));
    far.bits(1, 1);
    far.bits(1, 2);
    far.fixed_symbol(265);  // length 11 + 1 extra bit
    far.bits(1, 1);  // length 12
    far.code(31, 5);
    far.bits(5000, 14);  // distance 49153 + 5000
    far.fixed_symbol(284);  // length 227 + 5 extra bits
    far.bits(31, 5);  // length 258
    far.code(30, 5);
    far.bits(16383, 14);  // distance 32769 + 16383 = 49152
    far.fixed_symbol(256);

    std::string expected = history;
    auto copy = [&](std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i)
            expected += expected[expected.size() - distance];
    };
    copy(12, 49153 + 5000);
    copy(258, 49152);
    decoded = decode_raw(Method::Deflate64, far.bytes(), expected.size());
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_TRUE(decoded.value() == expected);
}

TEST(ZipMethods, Deflate64RefusesWhatTheFormatForbids)
{
    // Each fault right at the start, and after 5000 literals, where the decoding that runs
    // ahead of the caller finds it: the bytes before it are handed out first either way.
    struct Case {
        const char* label;
        std::function<void(BitWriter&, std::uint32_t written)> write;
        std::string output;  // what the case itself decodes before its fault
        std::string error;
    } cases[] = {
        {"distance one past the first byte",
         [](BitWriter& w, std::uint32_t written) {
             w.fixed_symbol('a');
             w.fixed_symbol(257);  // length 3
             write_fixed_distance(w, written + 2);
         },
         "a", "invalid Zip archive: corrupt Deflate64 data (distance too far back)"},
        {"length symbol 286", [](BitWriter& w, std::uint32_t) { w.fixed_symbol(286); }, "",
         "invalid Zip archive: corrupt Deflate64 data (invalid length code)"},
        {"block type 3",
         [](BitWriter& w, std::uint32_t) {
             w.fixed_symbol(256);
             w.bits(1, 1);
             w.bits(3, 2);
         },
         "", "invalid Zip archive: corrupt Deflate64 data (invalid block type)"},
        {"ends inside a block", [](BitWriter& w, std::uint32_t) { w.fixed_symbol('a'); }, "a",
         "invalid Zip archive: corrupt Deflate64 data (data ends before the end of its stream)"},
    };
    for (const auto& c : cases) {
        for (std::uint32_t before : {0u, 5000u}) {
            SCOPED_TRACE(::testing::Message() << c.label << " after " << before << " literals");
            BitWriter w;
            w.bits(0, 1);
            w.bits(1, 2);  // fixed codes
            std::string expected;
            for (std::uint32_t i = 0; i < before; ++i) {
                expected += static_cast<char>('a' + i % 26);
                w.fixed_symbol(static_cast<unsigned char>(expected.back()));
            }
            c.write(w, before);
            expected += c.output;
            if (std::string(c.label) != "ends inside a block")
                for (int i = 0; i < 64; ++i)
                    w.fixed_symbol('z');
            auto source =
                std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(w.bytes().begin(), w.bytes().end()));
            auto decoder = zip::make_decoder({static_cast<std::uint16_t>(Method::Deflate64), 0, 10'000},
                                             zip::BoundedInput(source, 0, w.bytes().size()));
            ASSERT_TRUE(decoder);
            std::string handed_out;
            std::vector<std::uint8_t> buffer(1000);
            Result<std::size_t> count = std::size_t{0};
            while ((count = decoder.value()->read(buffer)) && count.value() > 0)
                handed_out.append(reinterpret_cast<const char*>(buffer.data()), count.value());
            ASSERT_TRUE(count.is_error());
            EXPECT_EQ(count.error().message(), c.error);
            EXPECT_EQ(handed_out, expected);
        }
    }
}

// A Deflate64 stream of random literals and matches (every length and distance code, the
// 16-bit lengths of code 285, overlapping short distances) in fixed-code blocks, with stored
// blocks between them, and the bytes it stands for, copied one by one.
struct Deflate64Sample {
    std::string stream;
    std::string expected;
};

Deflate64Sample random_deflate64(unsigned seed, std::size_t symbols_per_block, unsigned blocks)
{
    std::mt19937 random(seed);
    auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    BitWriter w;
    std::string expected;
    auto stored = [&](std::size_t size, bool last) {
        w.bits(last ? 1 : 0, 1);
        w.bits(0, 2);
        w.align();
        auto length = static_cast<std::uint32_t>(size);
        for (std::uint32_t v : {length & 0xFF, length >> 8, (length ^ 0xFFFF) & 0xFF, (length ^ 0xFFFF) >> 8})
            w.byte(static_cast<std::uint8_t>(v));
        for (std::size_t i = 0; i < size; ++i) {
            auto byte = static_cast<std::uint8_t>(below(256));
            w.byte(byte);
            expected += static_cast<char>(byte);
        }
    };
    static constexpr std::uint32_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
    static constexpr unsigned kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    stored(3000, false);
    for (unsigned block = 0; block < blocks; ++block) {
        w.bits(0, 1);
        w.bits(1, 2);  // fixed codes
        for (std::size_t i = 0; i < symbols_per_block; ++i) {
            if (below(5) < 2) {
                unsigned literal = below(256);
                w.fixed_symbol(literal);
                expected += static_cast<char>(literal);
                continue;
            }
            // Code 285's lengths reach 65538: rare, so the output stays near a megabyte per block.
            unsigned length_code = below(400) == 0 ? 28 : below(28);
            std::uint32_t extra = below(1u << kLengthExtra[length_code]);
            std::uint32_t length = kLengthBase[length_code] + extra;
            std::uint32_t reach = static_cast<std::uint32_t>(std::min<std::size_t>(expected.size(), 65536));
            std::uint32_t distance = below(3) == 0 ? 1 + below(std::min<std::uint32_t>(reach, 9)) : 1 + below(reach);
            w.fixed_symbol(257 + length_code);
            w.bits(extra, kLengthExtra[length_code]);
            write_fixed_distance(w, distance);
            for (std::uint32_t k = 0; k < length; ++k)
                expected += expected[expected.size() - distance];
        }
        w.fixed_symbol(256);
        stored(1 + below(2000), false);
    }
    stored(10, true);
    return {w.bytes(), expected};
}

TEST(ZipMethods, Deflate64RandomStreamsDecodeToTheirBytes)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Deflate64Sample sample = random_deflate64(seed, 20'000, 4);
        auto decoded = decode_raw(Method::Deflate64, sample.stream, sample.expected.size());
        ASSERT_TRUE(decoded) << decoded.error().message();
        ASSERT_EQ(decoded.value().size(), sample.expected.size());
        EXPECT_TRUE(decoded.value() == sample.expected);
    }
}

TEST(ZipMethods, HeaderLimitsOfLzmaAndPpmd)
{
    // PPMd order 1 and restoration method 2 are outside variant I as ZIP uses it.
    for (std::uint16_t parameters : {std::uint16_t{0x0000}, std::uint16_t{0x2005}}) {
        std::string stream(reinterpret_cast<const char*>(&parameters), 2);
        stream += std::string(8, '\0');
        auto decoded = decode_raw(Method::Ppmd, stream, 10);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message(), "unsupported Zip archive: PPMd parameters not supported");
    }
    // An LZMA header must give five property bytes.
    auto decoded = decode_raw(Method::Lzma, std::string("\x09\x14\x04\x00\x5d\x00\x00\x10", 8), 10);
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().message(), "invalid Zip archive: unexpected LZMA properties size");
    // A declared 4 GiB dictionary is cut to the entry's size: it decodes, and costs little.
    std::string archive_bytes = read_file(fx::directory() / "method_lzma.zip");
    auto archive = open_bytes(archive_bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    for (std::size_t i = 0; i < archive.value().entry_count(); ++i) {
        const auto& entry = archive.value().entry(i);
        if (entry.name != "setup.exe")
            continue;
        std::string stream = raw_data(archive_bytes, entry);
        stream.replace(5, 4, "\xFF\xFF\xFF\xFF");
        auto huge_dictionary = decode_raw(Method::Lzma, stream, entry.uncompressed_size);
        ASSERT_TRUE(huge_dictionary) << huge_dictionary.error().message();
        EXPECT_TRUE(huge_dictionary.value() == fx::tree().at("setup.exe").value());
        // The same declaration for a 1 GiB entry would really need the memory.
        auto too_large = decode_raw(Method::Lzma, stream, std::uint64_t{1} << 30);
        ASSERT_TRUE(too_large.is_error());
        EXPECT_EQ(too_large.error().message(),
                  "unsupported Zip archive: LZMA data needs more memory than the 256 MiB limit");
    }
}

}  // namespace
}  // namespace velk::testing
