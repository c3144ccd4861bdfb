// Open folders: files created, renamed and removed by their names in a folder that was opened
// once, so the system does not walk the folder's whole path again for every file, and a
// bounded cache of such folders for code that writes many files into a few folders.
//
// Paths here are host paths (see WinePrefix::resolve); names are single components. Every
// failure is an Error with the system's display text ("... (os error N)"). A Folder may be
// used from several threads at once; so may a FolderCache. Neither is copyable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "platform/file.h"

namespace velk::platform {

class Folder {
public:
    // Opens the folder at host_path (links on the way are followed). Fails with ENOTDIR when
    // it is not a folder, ENOENT when it is missing. The descriptor is never inherited.
    static Result<std::unique_ptr<Folder>> open(const std::filesystem::path& host_path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& host_path() const { return m_host_path; }

    // open_resolved_for_writing for the file name in this folder. Once the folder has been
    // removed, creating fails (ENOENT) even if a new folder has its path.
    // REQUIRES (else EINVAL): name is one component, neither empty nor "." nor "..".
    Result<std::unique_ptr<WritableFile>> open_for_writing(std::string_view name, WriteMode mode,
                                                           OpenOptions options = {}) const;
    // Renames the file from to to, both in this folder, replacing a file named to.
    // REQUIRES (else EINVAL): both are names as for open_for_writing.
    Result<void> rename(std::string_view from, std::string_view to) const;
    // Removes what is named name, a file or an empty folder, as ::remove does; a missing name
    // is success. REQUIRES (else EINVAL): name as for open_for_writing.
    Result<void> remove(std::string_view name) const;

    // The permission bits a file gets when open_for_writing creates it here, once a caller
    // reported them from such a file; empty before. They depend only on the process's umask or
    // this folder's default ACL, so one new file tells them for all, and a caller that sets
    // modes can skip the files that already have theirs.
    std::optional<std::uint32_t> mode_of_new_files() const;
    void remember_mode_of_new_files(std::uint32_t mode) const;

private:
    // What the system knows the opened folder by. Linux: its descriptor. Windows keeps no
    // handle (it would hold a removed folder's name); its volume and file index tell it apart
    // from a folder that later takes its path.
    struct Opened {
        int fd = -1;
        std::uint32_t volume_serial = 0;
        std::uint64_t file_index = 0;
    };

    Folder(Opened opened, std::filesystem::path host_path);

    static constexpr std::uint32_t kModeUnknown = ~0u;

    Opened m_opened;
    std::filesystem::path m_host_path;
    mutable std::atomic<std::uint32_t> m_mode_of_new_files{kModeUnknown};
};

// The most recently used open folders, at most `capacity` of them, opened on first use. A
// folder handed out stays open while its holder keeps it, also after the cache let it go.
class FolderCache {
public:
    explicit FolderCache(std::size_t capacity);
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // The open folder at host_path; Folder::open's error when it cannot be opened (nothing is
    // remembered then, so a later call tries again).
    Result<std::shared_ptr<const Folder>> get(const std::filesystem::path& host_path);

    // How many folders the cache holds now (at most its capacity).
    std::size_t size() const;

private:
    using Key = std::filesystem::path::string_type;  // a host path in the system's own text
    using Recency = std::list<Key>;  // most recently used first
    struct Slot {
        std::shared_ptr<const Folder> folder;
        Recency::iterator position;
    };

    std::size_t m_capacity;
    mutable std::mutex m_mutex;  // guards the members below
    Recency m_recency;
    std::unordered_map<Key, Slot> m_slots;
};

}  // namespace velk::platform
