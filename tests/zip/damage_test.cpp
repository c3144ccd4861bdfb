// Damaged entries of every method: cut short, bytes flipped, sizes and checksums that lie.
// The reader must answer an error or the exact original bytes, never anything else, never
// crash and never hand out more than the archive declares.
#include <gtest/gtest.h>

#include "fixture_content.h"
#include "test_support.h"
#include "zip/decoder.h"
#include "zip_builder.h"
#include "zip_test_helpers.h"

namespace velk::testing {
namespace {

namespace fx = zip_fixtures;

// Each test takes a good entry, spoils one thing in a copy of its spec, builds a one-entry archive
// from it in memory and reads that back through the real reader. samples() supplies the good
// entries, and read_variant() does the building and reading for the first two tests. The last two
// build their own archives, because they need to see the steps between opening and reading: what
// single reads return, and what a check says before any read.
struct Sample {
    std::string file;
    ZipEntrySpec entry;  // setup.exe with its raw compressed bytes as the tool wrote them
};

std::vector<Sample> samples()
{
    std::vector<Sample> result;
    for (const char* file : {"method_stored.zip", "method_deflate.zip", "method_deflate64.zip", "method_bzip2.zip",
                             "method_lzma.zip", "method_lzma_no_end_marker.zip", "method_xz.zip", "method_ppmd.zip"}) {
        // The whole archive stays in memory because raw_data() later cuts the compressed bytes out
        // of the same image the entry was parsed from.
        std::string bytes = read_file(fx::directory() / file);
        auto archive = open_bytes(bytes);
        if (!archive)
            throw std::runtime_error(archive.error().message());
        for (std::size_t i = 0; i < archive.value().entry_count(); ++i) {
            const auto& entry = archive.value().entry(i);
            if (entry.name != "setup.exe")
                continue;
            // The flags travel with the bytes: for LZMA, a ZIP flag bit says whether the stream
            // closes with an end marker.
            result.push_back({file,
                              {.name = "setup.exe",
                               .data = fx::tree().at("setup.exe").value(),
                               .method = entry.method,
                               .compressed = raw_data(bytes, entry),
                               .flags = entry.flags}});
        }
    }
    // Zstandard, which no tool here writes into ZIP archives.
    std::string data = fx::tree().at("setup.exe").value();
    result.push_back({"zstd", {.name = "setup.exe", .data = data, .method = 93, .compressed = zstd_compress(data)}});
    return result;
}

// A failure to open and a failure to read come back through the same result, so callers accept
// damage being noticed at either stage.
Result<std::string> read_variant(ZipEntrySpec entry)
{
    auto archive = TRY(open_bytes(ZipBuilder().add(std::move(entry)).build()));
    return read_entry(archive, 0, 777);
}

TEST(ZipDamage, CutShortOrFlippedDataNeverPassesAsGood)
{
    for (const auto& sample : samples()) {
        SCOPED_TRACE(sample.file);
        const std::string& raw = *sample.entry.compressed;
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, raw.size() / 4, raw.size() / 2,
                                 raw.size() - 2, raw.size() - 1}) {
            ZipEntrySpec cut = sample.entry;
            cut.compressed = raw.substr(0, keep);
            // A stored entry must have equal sizes. Declaring the full length over shortened data
            // makes them disagree.
            if (cut.method == 0)
                cut.uncompressed_size = sample.entry.data.size();
            auto result = read_variant(cut);
            // With 1000 raw bytes, keeping 0, 1, 2, 250 or 500 must fail. Keeping 998 or 999 may
            // lose only a trailer the decoder can do without, so success is allowed if the bytes
            // are exact.
            if (keep <= raw.size() / 2) {
                ASSERT_TRUE(result.is_error()) << "kept " << keep;
                // Damage, which a fresh download mends, whatever the words of the method.
                EXPECT_EQ(result.error().kind(), ErrorKind::damaged) << result.error().message();
            } else if (result) {
                EXPECT_TRUE(result.value() == sample.entry.data) << "kept " << keep;
            }
        }

        std::size_t detected = 0;
        // Spreads the flips over the stream: 1000 bytes give step 27 and 38 positions. The minimum
        // of 1 keeps the loop moving when the stream is shorter than 37 bytes.
        std::size_t step = std::max<std::size_t>(raw.size() / 37, 1);
        for (std::size_t at = 0; at < raw.size(); at += step) {
            // A fresh copy each time, so exactly one byte is wrong. XOR with a nonzero mask always
            // changes it.
            ZipEntrySpec flipped = sample.entry;
            (*flipped.compressed)[at] = static_cast<char>((*flipped.compressed)[at] ^ 0x55);
            auto result = read_variant(flipped);
            if (result.is_error()) {
                ++detected;
            } else {
                EXPECT_TRUE(result.value() == sample.entry.data) << "flipped byte " << at << " passed as good";
            }
        }
        // Single flips may go unnoticed if they change no output, but a method that notices none
        // of them fails here.
        EXPECT_GT(detected, 0u);
    }
}

TEST(ZipDamage, SizesAndChecksumsThatLie)
{
    for (const auto& sample : samples()) {
        SCOPED_TRACE(sample.file);
        std::uint64_t size = sample.entry.data.size();

        ZipEntrySpec bad_crc = sample.entry;
        // Flipping one bit guarantees a mismatch while the data itself stays intact, so only the
        // checksum comparison can object.
        bad_crc.crc32 = crc32_of(sample.entry.data) ^ 1;
        auto result = read_variant(bad_crc);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), "invalid Zip archive: Invalid checksum in entry \"setup.exe\"");
        EXPECT_EQ(result.error().kind(), ErrorKind::damaged);

        // One too few, one too many, and zero, which must not let the entry pass as an empty file.
        for (std::uint64_t declared : {size - 1, size + 1, std::uint64_t{0}}) {
            ZipEntrySpec wrong_size = sample.entry;
            wrong_size.uncompressed_size = declared;
            auto wrong = read_variant(wrong_size);
            ASSERT_TRUE(wrong.is_error()) << "declared " << declared;
            EXPECT_EQ(wrong.error().kind(), ErrorKind::damaged) << wrong.error().message();
        }
    }
}

TEST(ZipDamage, NeverHandsOutMoreThanDeclared)
{
    // A megabyte of zeros that claims to be a thousand bytes.
    std::string zeros(1 << 20, '\0');
    for (std::uint16_t method : {std::uint16_t{8}, std::uint16_t{93}}) {
        SCOPED_TRACE(method);
        // The spec's data is the thousand-byte prefix, while the compressed stream unpacks to all
        // 1,048,576 zeros.
        ZipEntrySpec entry{.name = "bomb.bin",
                           .data = zeros.substr(0, 1000),
                           .method = method,
                           .compressed = method == 8 ? deflate_raw(zeros) : zstd_compress(zeros)};
        auto archive = open_bytes(ZipBuilder().add(entry).build());
        ASSERT_TRUE(archive) << archive.error().message();
        auto reader = archive.value().open_entry(0);
        ASSERT_TRUE(reader);
        // Much larger than the declared size, so the limit has to come from the reader and not
        // from the room offered.
        std::vector<std::uint8_t> buffer(1 << 16);
        std::uint64_t handed_out = 0;
        Result<std::size_t> count = std::size_t{0};
        // Stops on an error or on a clean end, and count keeps which one it was for the checks
        // below.
        while ((count = reader.value()->read(buffer)) && count.value() > 0)
            handed_out += count.value();
        // The declared bytes are still delivered in full; the error comes only after them.
        EXPECT_EQ(handed_out, 1000u);
        ASSERT_TRUE(count.is_error());
        EXPECT_EQ(count.error().message(),
                  "invalid Zip archive: more data than the declared size in entry \"bomb.bin\"");
    }
}

TEST(ZipDamage, StoredSizesMustAgree)
{
    auto archive = open_bytes(ZipBuilder().add({.name = "a.txt", .data = "abc", .uncompressed_size = 5}).build());
    ASSERT_TRUE(archive) << archive.error().message();
    // Opening succeeds despite 3 bytes being declared as 5; the mismatch is reported by checking
    // the entry, with no data read.
    EXPECT_EQ(archive.value().check_entry(0).error().message(),
              "invalid Zip archive: stored sizes differ in entry \"a.txt\"");
}

}  // namespace
}  // namespace velk::testing
