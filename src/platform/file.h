// File objects on Windows-form paths: the one place where the core opens files.
//
// Every open maps its Windows-form path through the current Wine prefix with the same path
// rules (drives the prefix does not map are refused; components are found
// case-insensitively as Windows finds them, an exact match first), so the ZIP reader, the
// download, the settings and the log roller never open host files themselves. Every
// failure is an Error with the system's display text ("... (os error N)").
//
// A RandomAccessFile may be read from several threads at once (it keeps no position). A
// WritableFile belongs to one thread at a time. Neither is copyable; both close on
// destruction. Descriptors are never inherited by child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::platform {

class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;

    // The size when the file was opened.
    virtual std::uint64_t size() const = 0;

    // Reads up to buffer.size() bytes at offset; answers how many were read, fewer only at
    // the end of the file (0 at or past it).
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

// How open_for_writing treats an existing file.
enum class WriteMode {
    truncate,  // create, or empty an existing file
    append,  // create, or keep the contents and write after them
    create_new,  // create; fail (EEXIST) when the name is taken, by a symbolic link too
};

class WritableFile {
public:
    virtual ~WritableFile() = default;

    // Writes all of bytes at the end of the file.
    virtual Result<void> append(std::span<const std::uint8_t> bytes) = 0;
    Result<void> append(std::string_view text)
    {
        return append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The file's size now (what was there on open in append mode plus what was appended).
    virtual std::uint64_t size() const = 0;

    // Hands written data to the disk (fsync): after success it survives a power loss.
    virtual Result<void> sync() = 0;

    // Sets the permission bits mode & 0777 (never set-user-id, set-group-id or sticky).
    virtual Result<void> set_permissions(std::uint32_t mode) = 0;
    // The file's permission bits now (mode & 07777).
    virtual Result<std::uint32_t> permissions() const = 0;

    // Renames the file to windows_path (replacing a file there), then closes it. After
    // success or failure the object is closed; on failure the file keeps its old name.
    virtual Result<void> rename_and_close(std::string_view windows_path) = 0;

    // Closes the file, reporting a failed final write. Further calls fail.
    virtual Result<void> close() = 0;
};

struct OpenOptions {
    // Refuse (ELOOP) when the last component of the path is a symbolic link, instead of
    // following it.
    bool no_follow = false;
};

// open_for_reading and open_for_writing for a host path that WinePrefix::resolve has already
// given, for callers that open many files in folders they resolved once.
Result<std::unique_ptr<RandomAccessFile>> open_resolved_for_reading(const std::filesystem::path& host_path,
                                                                    OpenOptions options = {});
Result<std::unique_ptr<WritableFile>> open_resolved_for_writing(const std::filesystem::path& host_path, WriteMode mode,
                                                                OpenOptions options = {});

// Opens an existing file for reading.
Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view windows_path, OpenOptions options = {});

// Opens a file for writing, creating it (mode 0666 before the umask) when missing. The
// folder must exist.
Result<std::unique_ptr<WritableFile>> open_for_writing(std::string_view windows_path, WriteMode mode,
                                                       OpenOptions options = {});

}  // namespace velk::platform
