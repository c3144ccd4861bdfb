// ZipArchive: the central directory of one ZIP archive, read and checked as a whole when the
// archive is opened, and the entries' decompressed data as streams.
//
// open() finds the end record (behind an archive comment too), follows ZIP64 records, reads
// every central directory header to the directory's declared end with its ZIP64 and
// Unicode-path extra fields, and reads each entry's local header to learn where its data
// starts. It refuses, before anyone can write a byte: records that lie outside the file,
// multi-disk archives, an end record whose entry count disagrees with the records read (a
// classic 16-bit count may wrap past 65,535) or whose size hides further records, entries
// whose headers and data overlap one another (the "overlapping zip bomb" layout), data that
// runs into the central directory, and names flagged UTF-8 that are not.
//
// A ZipArchive is not copyable; it shares its ByteSource with the readers it opens, so a
// reader stays valid after the archive is gone. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "zip/byte_source.h"
#include "zip/entry_reader.h"

namespace velk::zip {

struct Entry {
    std::string name;  // UTF-8, exactly as stored apart from the character decoding
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint64_t local_header_offset = 0;
    std::uint64_t data_offset = 0;  // first byte of the compressed data
    // The st_mode-style mode of an entry made on a Unix host; nullopt for other hosts.
    std::optional<std::uint32_t> unix_mode;

    // A folder: the name ends with "/" or "\".
    bool is_directory() const;
    // Made on Unix with the symbolic-link file type.
    bool is_symlink() const;
    bool is_encrypted() const;
};

class ZipArchive {
public:
    // Fails with "invalid Zip archive: <detail>" (kind damaged), "unsupported Zip archive:
    // <detail>" (kind unsupported: more than one disk), "not enough memory" (kind
    // out_of_memory) or the source's read error.
    static Result<ZipArchive> open(std::shared_ptr<const ByteSource> source);

    ZipArchive(ZipArchive&&) = default;
    ZipArchive& operator=(ZipArchive&&) = default;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::size_t entry_count() const { return m_entries.size(); }
    // REQUIRES: index < entry_count()
    const Entry& entry(std::size_t index) const { return m_entries[index]; }

    // Whether open_entry(index) can set up a stream: fails with
    // "unsupported Zip archive: Password required to decrypt file" for an encrypted entry,
    // "unsupported Zip archive: Compression method not supported" for an unknown method, and
    // "invalid Zip archive: ..." for a stored entry whose two sizes differ.
    // REQUIRES: index < entry_count()
    Result<void> check_entry(std::size_t index) const;

    // The entry's decompressed bytes; the stream checks size and CRC-32 at its end. Fails as
    // check_entry() does, when the method's own header is damaged, or with kind out_of_memory.
    // REQUIRES: index < entry_count()
    Result<std::unique_ptr<EntryReader>> open_entry(std::size_t index) const;

private:
    static Result<ZipArchive> read_directory(std::shared_ptr<const ByteSource> source);
    Result<std::unique_ptr<EntryReader>> make_entry_reader(std::size_t index) const;

    ZipArchive(std::shared_ptr<const ByteSource> source, std::vector<Entry> entries)
        : m_source(std::move(source))
        , m_entries(std::move(entries))
    {
    }

    std::shared_ptr<const ByteSource> m_source;
    std::vector<Entry> m_entries;
};

}  // namespace velk::zip
