#include "zip/decoders/bzip2_crc.h"

#include <array>
#include <cstring>

namespace velk::zip::decoders {
namespace {

// Slicing by eight: table k gives the effect of a byte followed by k zero bytes, so eight
// bytes cost eight independent lookups instead of a chain of eight dependent ones.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_tables()
{
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] << 8) ^ tables[0][tables[k - 1][byte] >> 24];
    return tables;
}

constexpr CrcTables kTables = make_tables();

std::uint32_t load_big_endian(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return __builtin_bswap32(value);
}

}  // namespace

std::uint32_t bzip2_crc_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size)
{
    while (size >= 8) {
        std::uint32_t high = crc ^ load_big_endian(bytes);
        std::uint32_t low = load_big_endian(bytes + 4);
        crc = kTables[7][high >> 24] ^ kTables[6][(high >> 16) & 0xFF] ^ kTables[5][(high >> 8) & 0xFF] ^
              kTables[4][high & 0xFF] ^ kTables[3][low >> 24] ^ kTables[2][(low >> 16) & 0xFF] ^
              kTables[1][(low >> 8) & 0xFF] ^ kTables[0][low & 0xFF];
        bytes += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *bytes++];
    return crc;
}

}  // namespace velk::zip::decoders
