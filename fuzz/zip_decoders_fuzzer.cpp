// Fuzzes every decoder on its own, behind the entry checks. An input is
//   1 byte   the method (an index into the supported methods),
//   4 bytes  the declared uncompressed size (kept below 4 MiB),
//   4 bytes  the expected CRC-32,
//   the rest the compressed stream.
// fuzz_zip_seeds writes such inputs from the entries of the committed fixtures.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_limits.h"
#include "zip/bounded_input.h"
#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip/entry_reader.h"

namespace {

constexpr velk::zip::Method kMethods[] = {
    velk::zip::Method::Stored, velk::zip::Method::Deflate,   velk::zip::Method::Deflate64, velk::zip::Method::Bzip2,
    velk::zip::Method::Lzma,   velk::zip::Method::Zstandard, velk::zip::Method::Xz,        velk::zip::Method::Ppmd,
};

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
