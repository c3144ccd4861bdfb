// ZipBuilder: writes small ZIP archives in memory for tests, including the malformed and
// hostile layouts no real tool produces. Stored, deflate (zlib) and Zstandard data are
// compressed here; any other method takes ready-made compressed bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::testing {

struct ZipEntrySpec {
    std::string name;  // the raw name bytes
    std::string data;  // the uncompressed contents
    std::uint16_t method = 0;
    std::optional<std::string> compressed;  // replaces what the builder would compress
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> unix_mode;  // made on Unix with this st_mode
    std::string extra;  // central directory extra fields
    bool data_descriptor = false;
    std::optional<std::uint32_t> crc32;  // instead of the real one
    std::optional<std::uint64_t> uncompressed_size;  // instead of the real one
    // Local header of another entry to point at instead of writing one (overlap layouts).
    std::optional<std::size_t> share_local_header_of;
};

class ZipBuilder {
public:
    ZipBuilder& add(ZipEntrySpec entry);
    ZipBuilder& file(std::string name, std::string data, std::uint16_t method = 0);
    ZipBuilder& folder(std::string name);
    ZipBuilder& comment(std::string text);
    // ZIP64 extra fields for every entry and the ZIP64 end records.
    ZipBuilder& zip64();
    // What the end record (the classic one; the ZIP64 one too when zip64()) says about the
    // directory, instead of the truth: the entry count and the directory's size in bytes.
    ZipBuilder& declare(std::optional<std::uint64_t> entries, std::optional<std::uint64_t> directory_size = {});

    std::string build() const;

private:
    std::vector<ZipEntrySpec> m_entries;
    std::string m_comment;
    bool m_zip64 = false;
    std::optional<std::uint64_t> m_declared_entries;
    std::optional<std::uint64_t> m_declared_directory_size;
};

std::string deflate_raw(const std::string& data);
std::string zstd_compress(const std::string& data);
std::uint32_t crc32_of(const std::string& data);

}  // namespace velk::testing
