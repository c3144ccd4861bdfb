// Writes the seed corpora of the fuzz targets: every committed fixture archive as it is (plus
// a Zstandard archive, which no tool here writes), and every file entry of them as a decoder
// input in the layout zip_decoders_fuzzer.cpp reads.
//   fuzz_zip_seeds <fixture folder> <archive corpus folder> <decoder corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zip/archive.h"
#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

// The position in this list is what a seed stores, so the order must match kMethods in
// zip_decoders_fuzzer.cpp: method 93 sits at index 5 here, and index 5 there is Zstandard.
constexpr std::uint16_t kMethodOrder[] = {0, 8, 9, 12, 14, 93, 95, 98};

void write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the archive from memory and writes one seed per usable file entry: a 9-byte header (method
// index, declared size, CRC-32), then the entry's compressed bytes. An archive that does not open
// gives no decoder seeds, though main has already put it in the archive corpus.
void decoder_seeds(const std::string& bytes, const std::string& stem, const fs::path& out)
{
    auto archive = velk::zip::ZipArchive::open(
        std::make_shared<velk::zip::MemorySource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    if (archive.is_error())
        return;
    for (std::size_t i = 0; i < archive.value().entry_count(); ++i) {
        const auto& entry = archive.value().entry(i);
        // With no compressed bytes the seed would be a bare header, leaving a decoder nothing to
        // read.
        if (entry.is_directory() || entry.compressed_size == 0)
            continue;
        std::uint8_t index = 0;
        // A method missing from the list leaves index at 8, which the fuzzer's modulo by its eight
        // methods turns into 0, Stored.
        while (index < std::size(kMethodOrder) && kMethodOrder[index] != entry.method)
            ++index;
        // The header has four bytes for the size, so it is narrowed first; the fuzzer copies both
        // fields back with memcpy, in the machine's own byte order.
        auto declared = static_cast<std::uint32_t>(entry.uncompressed_size);
        std::string seed(1, static_cast<char>(index));
        seed.append(reinterpret_cast<const char*>(&declared), 4);
        seed.append(reinterpret_cast<const char*>(&entry.crc32), 4);
        seed += bytes.substr(entry.data_offset, entry.compressed_size);
        // The entry number keeps seeds of one archive apart, and the stem keeps those of different
        // archives apart.
        write(out / (stem + "-" + std::to_string(i)), seed);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <fixtures> <archive corpus> <decoder corpus>\n", argv[0]);
        return 2;
    }
    fs::path fixtures = argv[1];
    fs::path archives = argv[2];
    fs::path decoders = argv[3];
    // Opening an ofstream does not create missing folders, so both must exist before the first
    // write.
    fs::create_directories(archives);
    fs::create_directories(decoders);

    for (const auto& item : fs::directory_iterator(fixtures)) {
        if (item.path().extension() != ".zip")
            continue;
        std::string bytes = read(item.path());
        write(archives / item.path().filename(), bytes);
        decoder_seeds(bytes, item.path().stem().string(), decoders);
    }
    // Both entries use method 93; the long run of one letter and the repeated words give the
    // compressor something to shorten.
    std::string zstd = velk::testing::ZipBuilder()
                           .file("setup.exe", std::string(3000, 'z') + "installer", 93)
                           .file("readme.txt", "Zstandard seed, with some text to compress text to compress", 93)
                           .build();
    write(archives / "method_zstd.zip", zstd);
    decoder_seeds(zstd, "method_zstd", decoders);
    return 0;
}
