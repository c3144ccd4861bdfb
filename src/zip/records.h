// The on-disk records of a ZIP archive, one packed struct each, in file byte order
// (little-endian, which is also this host's order). read_record() is the one way to turn
// bytes into a record: it checks the length and the signature.
// Pure data; any thread may use it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/result.h"
#include "zip/errors.h"

namespace velk::zip {

static_assert(std::endian::native == std::endian::little, "the records are read by copying little-endian bytes");

#pragma pack(push, 1)

struct EndOfCentralDirectory {
    static constexpr std::uint32_t kSignature = 0x06054b50;
    static constexpr const char* kName = "end of central directory record";
    std::uint32_t signature;
    std::uint16_t disk_number;
    std::uint16_t central_directory_disk;
    std::uint16_t entries_on_this_disk;
    std::uint16_t total_entries;
    std::uint32_t central_directory_size;
    std::uint32_t central_directory_offset;
    std::uint16_t comment_length;
};
static_assert(sizeof(EndOfCentralDirectory) == 22);

struct Zip64EndLocator {
    static constexpr std::uint32_t kSignature = 0x07064b50;
    static constexpr const char* kName = "ZIP64 end of central directory locator";
    std::uint32_t signature;
    std::uint32_t record_disk;
    std::uint64_t record_offset;
    std::uint32_t total_disks;
};
static_assert(sizeof(Zip64EndLocator) == 20);

struct Zip64EndOfCentralDirectory {
    static constexpr std::uint32_t kSignature = 0x06064b50;
    static constexpr const char* kName = "ZIP64 end of central directory record";
    std::uint32_t signature;
    std::uint64_t record_size;
    std::uint16_t version_made_by;
    std::uint16_t version_needed;
    std::uint32_t disk_number;
    std::uint32_t central_directory_disk;
    std::uint64_t entries_on_this_disk;
    std::uint64_t total_entries;
    std::uint64_t central_directory_size;
    std::uint64_t central_directory_offset;
};
static_assert(sizeof(Zip64EndOfCentralDirectory) == 56);

struct CentralDirectoryHeader {
    static constexpr std::uint32_t kSignature = 0x02014b50;
    static constexpr const char* kName = "central directory header";
    std::uint32_t signature;
    std::uint16_t version_made_by;
    std::uint16_t version_needed;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t modified_time;
    std::uint16_t modified_date;
    std::uint32_t crc32;
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    std::uint16_t name_length;
    std::uint16_t extra_length;
    std::uint16_t comment_length;
    std::uint16_t disk_start;
    std::uint16_t internal_attributes;
    std::uint32_t external_attributes;
    std::uint32_t local_header_offset;
};
static_assert(sizeof(CentralDirectoryHeader) == 46);

struct LocalFileHeader {
    static constexpr std::uint32_t kSignature = 0x04034b50;
    static constexpr const char* kName = "local file header";
    std::uint32_t signature;
    std::uint16_t version_needed;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t modified_time;
    std::uint16_t modified_date;
    std::uint32_t crc32;
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    std::uint16_t name_length;
    std::uint16_t extra_length;
};
static_assert(sizeof(LocalFileHeader) == 30);

// The header of one field inside an "extra" block; its data follows.
struct ExtraFieldHeader {
    std::uint16_t id;
    std::uint16_t size;
};
static_assert(sizeof(ExtraFieldHeader) == 4);

#pragma pack(pop)

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;

// Extra field ids.
inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;

// The "made by" host in the high byte of version_made_by.
inline constexpr std::uint8_t kHostUnix = 3;

// Sizes and offsets of this value in a 32-bit field live in the ZIP64 extra field.
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

template<typename Record>
Result<Record> read_record(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < sizeof(Record))
        return invalid_archive(std::string("truncated ") + Record::kName);
    Record record;
    std::memcpy(&record, bytes.data(), sizeof(Record));
    if (record.signature != Record::kSignature)
        return invalid_archive(std::string("bad signature of ") + Record::kName);
    return record;
}

inline std::uint16_t load_u16(const std::uint8_t* bytes)
{
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline std::uint32_t load_u32(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline std::uint64_t load_u64(const std::uint8_t* bytes)
{
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace velk::zip
