#include "zip/archive.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

#include "zip/bounded_input.h"
#include "zip/decoder.h"
#include "zip/errors.h"
#include "zip/name_encoding.h"
#include "zip/records.h"

namespace velk::zip {
namespace {

constexpr std::uint32_t kUnixFileTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlinkType = 0120000;
constexpr std::size_t kMaxCommentLength = 0xFFFF;

// Where the central directory lies and how many entries it holds, from the end records.
struct DirectoryLocation {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entry_count = 0;
    // The classic end record counts in 16 bits; writers that skip ZIP64 let the count wrap
    // past 65,535 entries while the directory's size and offset stay right.
    bool count_wraps = true;
    std::uint64_t end = 0;  // the first byte after it that belongs to the end records
};

// The end record is the last thing in the file, followed only by its comment. A comment may
// itself contain the signature, so a candidate counts first when its comment reaches exactly
// to the end of the file; otherwise the last candidate whose record fits is taken, which
// tolerates a few bytes of padding after the archive.
Result<std::uint64_t> find_end_record(const ByteSource& source, EndOfCentralDirectory& record)
{
    std::uint64_t file_size = source.size();
    if (file_size < sizeof(EndOfCentralDirectory))
        return invalid_archive("Could not find central directory end");
    std::uint64_t tail_size = std::min<std::uint64_t>(file_size, sizeof(EndOfCentralDirectory) + kMaxCommentLength);
    std::uint64_t tail_start = file_size - tail_size;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    TRY(source.read_at(tail_start, tail));

    std::optional<std::size_t> fallback;
    for (std::size_t pos = tail.size() - sizeof(EndOfCentralDirectory) + 1; pos-- > 0;) {
        if (load_u32(tail.data() + pos) != EndOfCentralDirectory::kSignature)
            continue;
        auto candidate = read_record<EndOfCentralDirectory>(std::span(tail).subspan(pos));
        if (candidate.is_error())
            continue;
        std::uint64_t record_end = pos + sizeof(EndOfCentralDirectory) + candidate.value().comment_length;
        if (record_end == tail.size()) {
            record = candidate.value();
            return tail_start + pos;
        }
        if (record_end < tail.size() && !fallback)
            fallback = pos;
    }
    if (!fallback)
        return invalid_archive("Could not find central directory end");
    record = read_record<EndOfCentralDirectory>(std::span(tail).subspan(*fallback)).release_value();
    return tail_start + *fallback;
}

Result<DirectoryLocation> locate_directory(const ByteSource& source)
{
    EndOfCentralDirectory end{};
    std::uint64_t end_offset = TRY(find_end_record(source, end));

    DirectoryLocation location;
    location.offset = end.central_directory_offset;
    location.size = end.central_directory_size;
    location.entry_count = end.total_entries;
    location.end = end_offset;
    bool multi_disk =
        end.disk_number != 0 || end.central_directory_disk != 0 || end.entries_on_this_disk != end.total_entries;

    // A ZIP64 archive keeps a locator right before the end record.
    if (end_offset >= sizeof(Zip64EndLocator)) {
        std::uint8_t bytes[sizeof(Zip64EndLocator)];
        TRY(source.read_at(end_offset - sizeof(Zip64EndLocator), bytes));
        if (load_u32(bytes) == Zip64EndLocator::kSignature) {
            auto locator = TRY(read_record<Zip64EndLocator>(bytes));
            std::uint64_t locator_offset = end_offset - sizeof(Zip64EndLocator);
            if (!range_inside(locator.record_offset, sizeof(Zip64EndOfCentralDirectory), locator_offset))
                return invalid_archive("ZIP64 end of central directory record outside the file");
            std::uint8_t record_bytes[sizeof(Zip64EndOfCentralDirectory)];
            TRY(source.read_at(locator.record_offset, record_bytes));
            auto record = TRY(read_record<Zip64EndOfCentralDirectory>(record_bytes));
            location.offset = record.central_directory_offset;
            location.size = record.central_directory_size;
            location.entry_count = record.total_entries;
            location.count_wraps = false;
            location.end = locator.record_offset;
            multi_disk = locator.record_disk != 0 || locator.total_disks > 1 || record.disk_number != 0 ||
                         record.central_directory_disk != 0 || record.entries_on_this_disk != record.total_entries;
        }
    }

    if (multi_disk)
        return unsupported_archive("Support for multi-disk files is not implemented");
    if (!range_inside(location.offset, location.size, location.end))
        return invalid_archive("Invalid central directory size or offset");
    if (location.entry_count > location.size / sizeof(CentralDirectoryHeader))
        return invalid_archive("Invalid number of entries in the central directory");
    return location;
}

// The ZIP64 extra field holds, in this order, each value whose 32-bit (or 16-bit) field
// carries the marker.
Result<void> apply_zip64_extra(std::span<const std::uint8_t> data, const CentralDirectoryHeader& header, Entry& entry)
{
    std::size_t pos = 0;
    auto next = [&](std::uint64_t& value) -> Result<void> {
        if (data.size() - pos < 8)
            return invalid_archive("truncated ZIP64 extra field");
        value = load_u64(data.data() + pos);
        pos += 8;
        return {};
    };
    if (header.uncompressed_size == kZip64Marker32)
        TRY(next(entry.uncompressed_size));
    if (header.compressed_size == kZip64Marker32)
        TRY(next(entry.compressed_size));
    if (header.local_header_offset == kZip64Marker32)
        TRY(next(entry.local_header_offset));
    return {};
}

// Info-ZIP's Unicode path field: the UTF-8 name of an entry whose stored name is in a legacy
// encoding; it counts only while the stored name is the one it was made for (same CRC-32).
std::optional<std::string> unicode_path(std::span<const std::uint8_t> data, std::string_view raw_name)
{
    if (data.size() < 5 || data[0] != 1)
        return std::nullopt;
    std::uint32_t name_crc = load_u32(data.data() + 1);
    auto computed = crc32_z(0, reinterpret_cast<const Bytef*>(raw_name.data()), raw_name.size());
    if (computed != name_crc)
        return std::nullopt;
    std::string name(reinterpret_cast<const char*>(data.data() + 5), data.size() - 5);
    if (!is_valid_utf8(name))
        return std::nullopt;
    return name;
}

Result<void> apply_extra_fields(std::span<const std::uint8_t> extra, const CentralDirectoryHeader& header,
                                std::string_view raw_name, Entry& entry)
{
    bool needs_zip64 = header.uncompressed_size == kZip64Marker32 || header.compressed_size == kZip64Marker32 ||
                       header.local_header_offset == kZip64Marker32;
    bool saw_zip64 = false;
    std::size_t pos = 0;
    // A few writers pad the extra block with bytes too short for a field; they carry nothing.
    while (extra.size() - pos >= sizeof(ExtraFieldHeader)) {
        std::uint16_t id = load_u16(extra.data() + pos);
        std::uint16_t size = load_u16(extra.data() + pos + 2);
        pos += sizeof(ExtraFieldHeader);
        if (size > extra.size() - pos)
            return invalid_archive("extra field runs past its block in entry \"" + entry.name + "\"");
        auto data = extra.subspan(pos, size);
        if (id == kExtraZip64 && !saw_zip64) {
            TRY(apply_zip64_extra(data, header, entry));
            saw_zip64 = true;
        } else if (id == kExtraUnicodePath && !(header.flags & kFlagUtf8)) {
            if (auto name = unicode_path(data, raw_name))
                entry.name = std::move(*name);
        }
        pos += size;
    }
    if (needs_zip64 && !saw_zip64)
        return invalid_archive("missing ZIP64 extra field in entry \"" + entry.name + "\"");
    return {};
}

// extra is scratch memory for the entry's extra fields, kept by the caller across entries.
Result<Entry> read_directory_entry(BoundedInput& directory, std::vector<std::uint8_t>& extra)
{
    std::uint8_t fixed[sizeof(CentralDirectoryHeader)];
    TRY(directory.read_exact(fixed, "truncated central directory"));
    auto header = TRY(read_record<CentralDirectoryHeader>(fixed));

    std::string raw_name(header.name_length, '\0');
    TRY(directory.read_exact(std::span(reinterpret_cast<std::uint8_t*>(raw_name.data()), raw_name.size()),
                             "truncated central directory"));
    extra.resize(header.extra_length);
    TRY(directory.read_exact(extra, "truncated central directory"));
    TRY(directory.skip(header.comment_length, "truncated central directory"));

    Entry entry;
    // ASCII reads the same in both encodings.
    bool ascii = std::all_of(raw_name.begin(), raw_name.end(), [](char c) { return (c & 0x80) == 0; });
    if (header.flags & kFlagUtf8) {
        if (!ascii && !is_valid_utf8(raw_name))
            return invalid_archive("entry name flagged as UTF-8 is not valid UTF-8");
        entry.name = raw_name;
    } else {
        entry.name = ascii ? raw_name : decode_cp437(raw_name);
    }
    entry.compressed_size = header.compressed_size;
    entry.uncompressed_size = header.uncompressed_size;
    entry.crc32 = header.crc32;
    entry.method = header.method;
    entry.flags = header.flags;
    entry.local_header_offset = header.local_header_offset;
    if ((header.version_made_by >> 8) == kHostUnix)
        entry.unix_mode = header.external_attributes >> 16;
    TRY(apply_extra_fields(extra, header, raw_name, entry));
    if (header.disk_start != 0 && header.disk_start != kZip64Marker16)
        return unsupported_archive("Support for multi-disk files is not implemented");
    return entry;
}

// The data offset of entry from its local header (which has name and extra lengths of its
// own), checking that header and data lie before the directory.
Result<void> locate_data(std::span<const std::uint8_t, sizeof(LocalFileHeader)> bytes, std::uint64_t directory_offset,
                         Entry& entry)
{
    auto header = read_record<LocalFileHeader>(bytes);
    if (header.is_error())
        return invalid_archive("Invalid local file header in entry \"" + entry.name + "\"");
    entry.data_offset =
        entry.local_header_offset + sizeof(LocalFileHeader) + header.value().name_length + header.value().extra_length;
    if (!range_inside(entry.data_offset, entry.compressed_size, directory_offset))
        return invalid_archive("data runs into the central directory in entry \"" + entry.name + "\"");
    return {};
}

// Local headers that lie this close together are read with one read: archives of many
// small files would otherwise cost one read per entry before extraction can start.
constexpr std::uint64_t kLocalHeaderWindow = std::uint64_t{16} * 1024;

// Locates the data of every entry, reading the local headers in offset order (order) and
// several per read where they lie close together. The failure reported is the first in
// directory order, as if the entries were located one by one in that order.
Result<void> locate_all_data(const ByteSource& source, std::uint64_t directory_offset, std::vector<Entry>& entries,
                             const std::vector<std::size_t>& order)
{
    constexpr std::uint64_t kHeaderSize = sizeof(LocalFileHeader);
    auto header_inside = [&](const Entry& entry) {
        return range_inside(entry.local_header_offset, kHeaderSize, directory_offset);
    };
    // Only the failure of the entry first in directory order counts.
    std::size_t failed_index = entries.size();
    std::optional<Error> failure;
    auto fail = [&](std::size_t index, Error error) {
        if (index < failed_index) {
            failed_index = index;
            failure = std::move(error);
        }
    };
    std::vector<std::uint8_t> window;
    std::uint64_t window_start = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        Entry& entry = entries[order[k]];
        if (!header_inside(entry)) {
            fail(order[k], invalid_archive("local file header outside the file in entry \"" + entry.name + "\""));
            continue;
        }
        std::uint64_t offset = entry.local_header_offset;
        if (offset < window_start || offset - window_start + kHeaderSize > window.size()) {
            // Up to the end of the last header that starts within the window.
            std::uint64_t end = offset + kHeaderSize;
            for (std::size_t next = k + 1; next < order.size(); ++next) {
                const Entry& later = entries[order[next]];
                if (later.local_header_offset - offset + kHeaderSize > kLocalHeaderWindow || !header_inside(later))
                    break;
                end = std::max(end, later.local_header_offset + kHeaderSize);
            }
            window.resize(static_cast<std::size_t>(end - offset));
            window_start = offset;
            if (auto read = source.read_at(offset, window); read.is_error()) {
                window.clear();
                fail(order[k], read.release_error());
                continue;
            }
        }
        auto bytes = std::span(window).subspan(static_cast<std::size_t>(offset - window_start)).first<kHeaderSize>();
        if (auto located = locate_data(bytes, directory_offset, entry); located.is_error())
            fail(order[k], located.release_error());
    }
    if (failure)
        return std::move(*failure);
    return {};
}

// Every entry owns the bytes from its local header to the end of its data; no two entries
// may share any of them. This is what a reader needs to refuse archives that make one small
// stretch of compressed data count for many entries.
Result<void> check_no_overlap(const std::vector<Entry>& entries, const std::vector<std::size_t>& order)
{
    for (std::size_t k = 1; k < order.size(); ++k) {
        const Entry& before = entries[order[k - 1]];
        const Entry& after = entries[order[k]];
        if (before.data_offset + before.compressed_size > after.local_header_offset)
            return invalid_archive("entries \"" + before.name + "\" and \"" + after.name + "\" overlap");
    }
    return {};
}

// The directory is read to its declared size rather than to the end record's count, so a
// count that says less than the directory holds cannot hide entries from the checks made
// before extraction (and the caller's view of the archive). What the count and the size say
// must agree with what was read; a record hiding behind the declared size is refused too.
Result<void> check_directory_end(const ByteSource& source, const DirectoryLocation& location, std::uint64_t read)
{
    std::uint64_t after = location.offset + location.size;
    if (range_inside(after, 4, location.end)) {
        std::uint8_t signature[4];
        TRY(source.read_at(after, signature));
        if (load_u32(signature) == CentralDirectoryHeader::kSignature)
            return invalid_archive("central directory records continue past its declared size");
    }
    bool counts_agree = location.count_wraps ? (read & 0xFFFF) == location.entry_count : read == location.entry_count;
    if (!counts_agree)
        return invalid_archive("central directory holds " + std::to_string(read) + " entries, its end record counts " +
                               std::to_string(location.entry_count));
    return {};
}

}  // namespace

bool Entry::is_directory() const
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool Entry::is_symlink() const
{
    return unix_mode && (*unix_mode & kUnixFileTypeMask) == kUnixSymlinkType;
}

bool Entry::is_encrypted() const
{
    return flags & kFlagEncrypted;
}

Result<ZipArchive> ZipArchive::open(std::shared_ptr<const ByteSource> source)
{
    // A directory of millions of entries is legitimate and costs memory in proportion; running
    // out of it is an error like any other, not an exception for the caller's thread.
    try {
        return read_directory(std::move(source));
    } catch (const std::bad_alloc&) {
        return not_enough_memory();
    }
}

Result<ZipArchive> ZipArchive::read_directory(std::shared_ptr<const ByteSource> source)
{
    auto location = TRY(locate_directory(*source));

    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(location.entry_count));
    BoundedInput directory(source, location.offset, location.size);
    std::vector<std::uint8_t> extra;
    while (directory.remaining() > 0)
        entries.push_back(TRY(read_directory_entry(directory, extra)));
    TRY(check_directory_end(*source, location, entries.size()));
    // The entries in the order of their local headers.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].local_header_offset < entries[b].local_header_offset;
    });
    TRY(locate_all_data(*source, location.offset, entries, order));
    TRY(check_no_overlap(entries, order));
    return ZipArchive(std::move(source), std::move(entries));
}

Result<void> ZipArchive::check_entry(std::size_t index) const
{
    const Entry& entry = m_entries[index];
    if (entry.is_encrypted())
        return unsupported_archive("Password required to decrypt file");
    if (!is_supported_method(entry.method))
        return unsupported_archive("Compression method not supported");
    if (entry.method == static_cast<std::uint16_t>(Method::Stored) && entry.compressed_size != entry.uncompressed_size)
        return invalid_archive("stored sizes differ in entry \"" + entry.name + "\"");
    return {};
}

Result<std::unique_ptr<EntryReader>> ZipArchive::open_entry(std::size_t index) const
{
    try {
        return make_entry_reader(index);
    } catch (const std::bad_alloc&) {
        Error error = not_enough_memory();
        return error.reworded(error.message() + " in entry \"" + m_entries[index].name + "\"");
    }
}

Result<std::unique_ptr<EntryReader>> ZipArchive::make_entry_reader(std::size_t index) const
{
    TRY(check_entry(index));
    const Entry& entry = m_entries[index];
    BoundedInput input(m_source, entry.data_offset, entry.compressed_size);
    DecoderSettings settings{entry.method, entry.flags, entry.uncompressed_size};
    auto decoder = make_decoder(settings, std::move(input));
    if (decoder.is_error())
        return decoder.error().reworded(decoder.error().message() + " in entry \"" + entry.name + "\"");
    return std::make_unique<EntryReader>(decoder.release_value(), entry.name, entry.uncompressed_size, entry.crc32);
}

}  // namespace velk::zip
