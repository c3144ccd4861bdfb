// ArchiveDestination on Linux: Windows paths below the folder are mapped through the Wine
// prefix once per folder, and files are made, renamed and removed by name in folders that
// stay open, so the system does not walk a whole path again for every file.
#include "platform/archive_destination.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_folders.h"
#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "platform/wine/folder_listing.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// A few folders stay open: archives list a folder's files together, and a bound keeps
// archives of thousands of folders within the descriptor limit.
constexpr std::size_t kOpenFolders = 64;

// A file's place on disk: its folder, open, and its name there.
struct Place {
    std::shared_ptr<const Folder> folder;
    std::string name;
};

}  // namespace

class PrefixArchiveDestination final : public ArchiveDestination {
public:
    PrefixArchiveDestination(std::string folder, bool made_by_this_run)
        : ArchiveDestination(std::move(folder))
    {
        if (made_by_this_run)
            known("").made_by_this_run = true;
    }

    std::string windows(std::string_view relative) const
    {
        return relative.empty() ? folder() : windows_path::join(folder(), relative);
    }

    // The host path of a relative path, found as the prefix's path rules find it: each
    // folder is resolved once and remembered, and a name that is not on disk as given is
    // looked up in one listing of its folder made when first needed. Both stay valid because
    // nothing else touches the destination while it is extracted, and the names this run
    // creates are found exactly.
    fs::path host(std::string_view relative) const
    {
        std::lock_guard lock(m_paths_mutex);
        auto [known_folder, name] = locate(relative);
        return name.empty() ? known_folder->host : known_folder->host / name;
    }

    // Where a relative path is on disk: its folder, open, and the name in it that host()
    // finds.
    Result<Place> place(std::string_view relative) const
    {
        std::lock_guard lock(m_paths_mutex);
        auto [known_folder, name] = locate(relative);
        std::shared_ptr<const Folder> open = known_folder->open.lock();
        if (!open) {
            open = TRY(m_open_folders.get(known_folder->host));
            known_folder->open = open;
        }
        return Place{std::move(open), std::move(name)};
    }

    bool in_folder_made_by_this_run(std::string_view relative_file) const override
    {
        std::string folder(folder_of(relative_file));
        std::lock_guard lock(m_paths_mutex);
        auto found = m_folders.find(folder);
        return found != m_folders.end() && found->second.made_by_this_run;
    }

    Result<DestinationEntry> status(std::string_view relative) const override
    {
        struct stat info { };
        if (::lstat(host(relative).c_str(), &info) != 0) {
            // As std::filesystem reads them: a missing name, or a file where a folder would be.
            if (errno == ENOENT || errno == ENOTDIR)
                return DestinationEntry{};
            return Error::from_errno(errno);
        }
        if (S_ISLNK(info.st_mode))
            return link_in_destination(windows(relative));
        if (S_ISREG(info.st_mode))
            return DestinationEntry{DestinationEntry::Kind::file, static_cast<std::uint64_t>(info.st_size)};
        if (S_ISDIR(info.st_mode))
            return DestinationEntry{DestinationEntry::Kind::folder, 0};
        return DestinationEntry{DestinationEntry::Kind::other, 0};
    }

    Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view relative) const override
    {
        return open_resolved_for_reading(host(relative), {.no_follow = true});
    }

    Result<std::unique_ptr<WritableFile>> create_file(std::string_view relative,
                                                      std::optional<std::uint32_t> unix_mode) override
    {
        Place place = TRY(this->place(relative));
        // A folder this run made holds nothing that it did not write.
        if (!in_folder_made_by_this_run(relative))
            TRY(place.folder->remove(place.name));
        std::unique_ptr<WritableFile> file =
            TRY(place.folder->open_for_writing(place.name, WriteMode::truncate, {.no_follow = true}));
        if (auto applied = apply_mode(place, *file, unix_mode); applied.is_error()) {
            file.reset();
            (void)place.folder->remove(place.name);
            return applied.release_error();
        }
        return file;
    }

    Result<void> remove_file(std::string_view relative) override
    {
        Place place = TRY(this->place(relative));
        return place.folder->remove(place.name);
    }

    // Its temporary name is its final name with a suffix, so both are in one folder.
    Result<void> commit(std::string_view relative_temporary, std::string_view relative_final) override
    {
        Place temporary = TRY(place(relative_temporary));
        Place final_place = TRY(place(relative_final));
        if (temporary.folder == final_place.folder)
            return temporary.folder->rename(temporary.name, final_place.name);
        // Only when the cache let the folder go between the two lookups.
        std::error_code error;
        fs::rename(temporary.folder->host_path() / temporary.name, final_place.folder->host_path() / final_place.name,
                   error);
        if (error)
            return Error::from_error_code(error);
        return {};
    }

    Result<std::uint64_t> available_space() const override
    {
        std::error_code error;
        auto space = fs::space(host(""), error);
        if (error)
            return Error::from_error_code(error);
        return space.available;
    }

protected:
    Result<void> make_folder_impl(const std::string& relative) override
    {
        std::error_code error;
        fs::create_directory(host(relative), error);
        if (error)
            return Error::from_error_code(error);
        std::lock_guard lock(m_paths_mutex);
        known(relative).made_by_this_run = true;
        return {};
    }

    Error not_a_folder_error() const override { return Error::from_errno(ENOTDIR); }

    void remove_empty_folder_impl(const std::string& relative) override
    {
        std::error_code ignored;
        fs::remove(host(relative), ignored);
    }

private:
    struct KnownFolder {
        fs::path host;
        // Made by this run: it holds only what this run wrote, under the exact names.
        bool made_by_this_run = false;
        std::optional<FolderListing> listing;
        // The folder open, while the cache of open folders keeps it.
        std::weak_ptr<const Folder> open;
    };

    // Restored as unzip restores them, so an installer keeps its execute bit. The file was
    // just created, so an entry whose mode is what creation gives in its folder needs no
    // change (most entries of most archives); the folder learns that mode from its first
    // such file.
    static Result<void> apply_mode(const Place& place, WritableFile& file, std::optional<std::uint32_t> unix_mode)
    {
        if (!unix_mode || (*unix_mode & 0777) == 0)
            return {};
        std::uint32_t wanted = *unix_mode & 0777;
        std::optional<std::uint32_t> created_mode = place.folder->mode_of_new_files();
        if (!created_mode) {
            created_mode = TRY(file.permissions());
            place.folder->remember_mode_of_new_files(*created_mode);
        }
        if (*created_mode != wanted)
            TRY(file.set_permissions(wanted));
        return {};
    }

    // The known folder of a relative path and the name in it that is on disk (see host()).
    // REQUIRES: m_paths_mutex is held.
    std::pair<KnownFolder*, std::string> locate(std::string_view relative) const
    {
        std::size_t last = relative.rfind('\\');
        std::string folder(folder_of(relative));
        std::string_view name = last == std::string_view::npos ? relative : relative.substr(last + 1);
        KnownFolder& known_folder = known(folder);
        if (name.empty() || known_folder.made_by_this_run)
            return {&known_folder, std::string(name)};
        fs::path exact = known_folder.host / name;
        struct stat info { };
        if (::lstat(exact.c_str(), &info) == 0 || errno != ENOENT)
            return {&known_folder, std::string(name)};
        if (!known_folder.listing)
            known_folder.listing = FolderListing::of(known_folder.host);
        return {&known_folder, known_folder.listing->find_ignoring_case(name).value_or(std::string(name))};
    }

    // What is known of a relative folder; its host path is resolved on the first call.
    // REQUIRES: m_paths_mutex is held.
    KnownFolder& known(const std::string& relative_folder) const
    {
        auto [found, added] = m_folders.try_emplace(relative_folder);
        if (added)
            found->second.host = file_system::to_host(windows(relative_folder));
        return found->second;
    }

    mutable FolderCache m_open_folders{kOpenFolders};
    mutable std::mutex m_paths_mutex;  // guards m_folders
    mutable std::unordered_map<std::string, KnownFolder> m_folders;  // relative folder -> what is known
};

Result<std::unique_ptr<ArchiveDestination>> ArchiveDestination::create(std::string folder)
{
    bool existed = file_system::is_directory(folder);
    TRY(file_system::create_directories(folder));
    return std::unique_ptr<ArchiveDestination>(std::make_unique<PrefixArchiveDestination>(std::move(folder), !existed));
}

}  // namespace velk::platform
