/*
 * Turns a list of entry descriptions into the bytes of one ZIP archive, held in a string. The
 * chained setters just store what they are given; build() makes one pass over the entries,
 * appending local headers and data to one string while the central directory grows in a second.
 * The directory is then appended, followed by the end records. Overrides from an entry or from
 * declare() are written without being checked against the real data, so an archive can contradict
 * itself.
 */
#include "zip_builder.h"

#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace velk::testing {
namespace {

// Low byte first, as ZIP stores numbers. Bits above 16 are dropped: 0x12345 is written as 45 23.
void put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so the signature 0x04034b50 comes out as 50 4B 03 04, the familiar "PK" start.
void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(std::string& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

std::uint32_t crc32_of(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string deflate_raw(const std::string& data)
{
    z_stream stream{};
    // Negative window bits give raw deflate without the zlib header and checksum, the form ZIP
    // method 8 holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Worst-case room for this stream's settings, so one deflate() call with Z_FINISH can end the
    // stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd_compress(const std::string& data)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    // The return value is either a size or an error code, so it must be tested before it is used
    // to resize.
    if (ZSTD_isError(size))
        throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

ZipBuilder& ZipBuilder::add(ZipEntrySpec entry)
{
    m_entries.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::file(std::string name, std::string data, std::uint16_t method)
{
    ZipEntrySpec entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    return add(std::move(entry));
}

ZipBuilder& ZipBuilder::folder(std::string name)
{
    // The name is used as is: a caller who wants readers to see a folder must supply the trailing
    // slash.
    return file(std::move(name), "");
}

ZipBuilder& ZipBuilder::comment(std::string text)
{
    m_comment = std::move(text);
    return *this;
}

ZipBuilder& ZipBuilder::zip64()
{
    // Read only by build(), so it also covers entries added before this call.
    m_zip64 = true;
    return *this;
}

ZipBuilder& ZipBuilder::declare(std::optional<std::uint64_t> entries, std::optional<std::uint64_t> directory_size)
{
    // Both values are replaced: leaving out the size clears one declared earlier.
    m_declared_entries = entries;
    m_declared_directory_size = directory_size;
    return *this;
}

std::string ZipBuilder::build() const
{
    std::string out;
    std::string directory;
    std::vector<std::uint64_t> offsets;
    for (const ZipEntrySpec& entry : m_entries) {
        std::string compressed;
        // Given bytes win whatever the method; the CRC and size below still come from entry.data
        // unless overridden.
        if (entry.compressed)
            compressed = *entry.compressed;
        else if (entry.method == 0)
            compressed = entry.data;
        else if (entry.method == 8)
            compressed = deflate_raw(entry.data);
        else if (entry.method == 93)
            compressed = zstd_compress(entry.data);
        else
            throw std::runtime_error("ZipBuilder: give compressed bytes for method " + std::to_string(entry.method));
        std::uint32_t crc = entry.crc32.value_or(crc32_of(entry.data));
        std::uint64_t size = entry.uncompressed_size.value_or(entry.data.size());
        std::uint16_t flags = entry.flags | (entry.data_descriptor ? 0x0008 : 0);

        std::uint64_t offset;
        if (entry.share_local_header_of) {
            // Only earlier entries have an offset yet, so naming this entry or a later one makes
            // at() throw. No data is written here, but the directory record below still carries
            // this entry's own name, sizes and CRC.
            offset = offsets.at(*entry.share_local_header_of);
        } else {
            offset = out.size();
            std::string zip64_local;
            if (m_zip64) {
                put16(zip64_local, 0x0001);
                // Two 8-byte sizes, uncompressed first. The directory's version of this field adds
                // the offset, hence 24 there.
                put16(zip64_local, 16);
                put64(zip64_local, size);
                put64(zip64_local, compressed.size());
            }
            put32(out, 0x04034b50);
            put16(out, m_zip64 ? 45 : 20);
            put16(out, flags);
            put16(out, entry.method);
            put32(out, 0);  // time and date
            bool sizes_later = entry.data_descriptor;
            // With a data descriptor the CRC is zero here and follows the data. The sizes do the
            // same, except under ZIP64, where they stay all ones and the extra field already holds
            // the real values.
            put32(out, sizes_later ? 0 : crc);
            put32(out, m_zip64 ? 0xFFFFFFFF : sizes_later ? 0 : static_cast<std::uint32_t>(compressed.size()));
            put32(out, m_zip64 ? 0xFFFFFFFF : sizes_later ? 0 : static_cast<std::uint32_t>(size));
            put16(out, static_cast<std::uint32_t>(entry.name.size()));
            put16(out, static_cast<std::uint32_t>(zip64_local.size()));
            out += entry.name;
            out += zip64_local;
            out += compressed;
            if (entry.data_descriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                if (m_zip64) {
                    // Compressed size first, the reverse of the ZIP64 extra field.
                    put64(out, compressed.size());
                    put64(out, size);
                } else {
                    put32(out, static_cast<std::uint32_t>(compressed.size()));
                    put32(out, static_cast<std::uint32_t>(size));
                }
            }
        }
        // Pushed for sharing entries too, keeping indexes equal to entry positions.
        offsets.push_back(offset);

        std::string extra = entry.extra;
        if (m_zip64) {
            std::string field;
            put16(field, 0x0001);
            put16(field, 24);
            put64(field, size);
            put64(field, compressed.size());
            put64(field, offset);
            extra = field + extra;
        }
        put32(directory, 0x02014b50);
        // The high byte 3 marks Unix as the host, which tells readers to look for a mode in the
        // external attributes.
        put16(directory, entry.unix_mode ? (3u << 8) | 30 : 20);
        put16(directory, m_zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, m_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(compressed.size()));
        put32(directory, m_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, static_cast<std::uint32_t>(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The mode sits in the upper 16 bits: octal 100644 is 0x81A4 and gives 0x81A40000.
        put32(directory, entry.unix_mode ? *entry.unix_mode << 16 : 0);
        put32(directory, m_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
        directory += entry.name;
        directory += extra;
    }

    // Taken before the directory is appended, since the end records must point at its first byte.
    std::uint64_t directory_offset = out.size();
    out += directory;
    // A classic count wraps at 16 bits as writers without ZIP64 let it.
    std::uint64_t entry_count = m_declared_entries.value_or(m_entries.size());
    std::uint64_t directory_size = m_declared_directory_size.value_or(directory.size());
    if (m_zip64) {
        std::uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        // Bytes left in this record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entry_count);
        put64(out, entry_count);
        put64(out, directory_size);
        put64(out, directory_offset);
        // The locator, which leads a reader from the classic end record back to record_offset.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // All ones sends the reader to the ZIP64 record; otherwise a count of 65537 is written as 1.
    put16(out, m_zip64 ? 0xFFFF : static_cast<std::uint32_t>(entry_count & 0xFFFF));
    put16(out, m_zip64 ? 0xFFFF : static_cast<std::uint32_t>(entry_count & 0xFFFF));
    put32(out, m_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_size));
    put32(out, m_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
    put16(out, static_cast<std::uint32_t>(m_comment.size()));
    out += m_comment;
    return out;
}

}  // namespace velk::testing
