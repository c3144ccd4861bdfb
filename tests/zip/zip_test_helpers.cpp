/*
 * Wraps a byte string or a file in the matching source for the archive reader, and fetches an
 * entry's contents either decoded or as stored.
 */
#include "zip_test_helpers.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "zip/byte_source.h"

namespace velk::testing {

Result<zip::ZipArchive> open_bytes(const std::string& bytes)
{
    return zip::ZipArchive::open(
        std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

Result<zip::ZipArchive> open_file(const std::filesystem::path& path)
{
    auto file = TRY(platform::open_for_reading(platform::file_system::to_windows(path)));
    return zip::ZipArchive::open(std::make_shared<zip::FileSource>(std::move(file)));
}

Result<std::string> read_entry(const zip::ZipArchive& archive, std::size_t index, std::size_t buffer_size)
{
    auto reader = TRY(archive.open_entry(index));
    return read_to_end(*reader, buffer_size);
}

std::string raw_data(const std::string& archive_bytes, const zip::Entry& entry)
{
    // Needs the same bytes the entry was read from: substr throws if the offset lies past the end
    // and returns less if the size runs over it.
    return archive_bytes.substr(entry.data_offset, entry.compressed_size);
}

}  // namespace velk::testing
