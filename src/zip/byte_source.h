// ByteSource: random access to the bytes of an archive, read in bounded pieces so that no
// archive is ever held in memory as a whole. FileSource reads through one of the platform's
// file objects (the reader never opens files itself); MemorySource serves bytes already in
// memory (tests, fuzzing).
//
// read_at() may be called from several threads at once on one source; the sources keep no
// position of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace velk::zip {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills buffer with the bytes at offset. Fails when the range does not lie inside the
    // source ("invalid Zip archive: ...") or on a read error (the system's error text).
    virtual Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

class FileSource final : public ByteSource {
public:
    // Reads file, whose size is taken as it was when the file was opened.
    explicit FileSource(std::unique_ptr<platform::RandomAccessFile> file)
        : m_file(std::move(file))
    {
    }

    std::uint64_t size() const override { return m_file->size(); }
    Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::unique_ptr<platform::RandomAccessFile> m_file;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::vector<std::uint8_t> m_bytes;
};

// The CRC-32 of every byte of source, read front to back in bounded pieces. Fails as
// read_at() does.
Result<std::uint32_t> crc32_of(const ByteSource& source);

// True when [offset, offset + length) lies inside [0, size), without overflow.
inline bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

}  // namespace velk::zip
