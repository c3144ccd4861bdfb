// ArchiveDestination: the folder an archive is unpacked into, on Windows-form paths.
//
// Entries are reached by relative paths with backslashes ("bin\setup.exe"), already confined
// to the folder by the archive reader; this object confines what is on disk. A symbolic
// link, junction or other reparse point below the folder would carry a write or a rename to
// wherever it points, so a path is used only when none of its components below the folder
// is one. Names are found as Windows finds them: the exact name first, else one equal but
// for case. The folders it makes are remembered as made by this run: nothing can be in them
// that the run did not put there, which spares lookups, and a failed run removes them again.
//
// Nothing else may touch the folder while it is unpacked into: what the object learnt of
// the disk is kept for the whole run. Every failure is an Error with the system's display
// text. Any thread may call, except where a method says otherwise. Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace velk::platform {

// What a relative path names on disk.
struct DestinationEntry {
    enum class Kind { missing, file, folder, other };
    Kind kind = Kind::missing;
    std::uint64_t size = 0;  // of a file
};

class ArchiveDestination {
public:
    // Creates the folder (Windows form) and every missing parent; an existing folder is used
    // as it is. Fails when it cannot be made or is not a folder.
    static Result<std::unique_ptr<ArchiveDestination>> create(std::string folder);
    virtual ~ArchiveDestination() = default;
    ArchiveDestination(const ArchiveDestination&) = delete;
    ArchiveDestination& operator=(const ArchiveDestination&) = delete;

    // The folder as given to create().
    const std::string& folder() const { return m_folder; }

    // Makes the missing folders on the way to a relative file path; those there must be
    // folders and not links.
    Result<void> prepare_folders(std::string_view relative_file);

    // True when the folder of a relative file path ("" names the destination itself) was
    // made by this run, so nothing can be at the path that this run did not put there.
    virtual bool in_folder_made_by_this_run(std::string_view relative_file) const = 0;

    // What is at a relative path ("" names the destination itself). A link there is refused
    // with "Symbolic link in the destination folder: <its Windows path>".
    virtual Result<DestinationEntry> status(std::string_view relative) const = 0;

    // Opens the file at a relative path for reading; a link there is refused.
    virtual Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view relative) const = 0;

    // Makes a new, empty file at a relative path whose folder prepare_folders made ready.
    // Whatever had the name is removed first rather than written through, so a link or a
    // hard link left under it cannot send the data elsewhere. unix_mode, when given, is the
    // permission set the file should carry (& 0777; special bits are never applied); systems
    // without such permissions ignore it.
    virtual Result<std::unique_ptr<WritableFile>> create_file(std::string_view relative,
                                                              std::optional<std::uint32_t> unix_mode) = 0;

    // Removes the file at a relative path (a missing one is success; a link is removed
    // itself): a file whose data did not all arrive.
    virtual Result<void> remove_file(std::string_view relative) = 0;

    // Gives a closed file made by create_file its final name in the same folder, replacing a
    // file there: the step that makes it visible.
    virtual Result<void> commit(std::string_view relative_temporary, std::string_view relative_final) = 0;

    // The bytes free for this user on the disk that holds the folder.
    virtual Result<std::uint64_t> available_space() const = 0;

    // After a failed run: removes what has one of the temporary names (only where no link
    // is on the way, so nothing outside is ever removed), then the folders this run made
    // that none of kept_files lies in, deepest first and only when empty.
    // REQUIRES: no other thread uses the destination.
    void clean_up_failed_run(std::span<const std::string_view> temporary_files,
                             std::span<const std::string_view> kept_files);

protected:
    explicit ArchiveDestination(std::string folder)
        : m_folder(std::move(folder))
    {
    }

    // Makes the missing folder at a relative path, whose parent is ready, and remembers it
    // as made by this run.
    virtual Result<void> make_folder_impl(const std::string& relative) = 0;
    // The system's refusal of a path that is on the way to a file but is not a folder.
    virtual Error not_a_folder_error() const = 0;
    // Removes the folder at a relative path if it is empty.
    virtual void remove_empty_folder_impl(const std::string& relative) = 0;

private:
    // True when every component of a relative folder is a folder and none is a link.
    bool is_real_folder(std::string_view folder) const;

    std::string m_folder;
    std::mutex m_mutex;  // guards m_ready and m_made while files are written side by side
    std::unordered_set<std::string> m_ready;  // relative folders known to be folders
    std::vector<std::string> m_made;  // relative folders this run made, in the order made
};

// For the implementations. The refusal of a link found in the destination, in the words
// every implementation uses.
Error link_in_destination(std::string_view windows_path);
// The folder part of a relative path ("" when it has none).
std::string_view folder_of(std::string_view relative);
// Every folder on the way to the files (each folder of "a\b\c" is "a" and "a\b").
std::unordered_set<std::string> folders_of(std::span<const std::string_view> relative_files);

}  // namespace velk::platform
