// Small helpers for the reader tests: open an archive from bytes or a file, read an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "zip/archive.h"

namespace velk::testing {

Result<zip::ZipArchive> open_bytes(const std::string& bytes);
Result<zip::ZipArchive> open_file(const std::filesystem::path& path);
// Every byte that reader (an entry reader or a decoder) gives, asked for buffer_size bytes at a
// time, until it gives none.
template<typename Reader>
Result<std::string> read_to_end(Reader& reader, std::size_t buffer_size)
{
    std::string out;
    std::vector<std::uint8_t> buffer(buffer_size);
    for (;;) {
        std::size_t count = TRY(reader.read(std::span<std::uint8_t>(buffer)));
        if (count == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
}
// Every byte of entry index, read through a small odd-sized buffer so that pieces end
// at awkward places.
Result<std::string> read_entry(const zip::ZipArchive& archive, std::size_t index, std::size_t buffer_size = 1000);
// The raw compressed bytes of an entry, as stored in the archive.
std::string raw_data(const std::string& archive_bytes, const zip::Entry& entry);

}  // namespace velk::testing
