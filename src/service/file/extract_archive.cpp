// service::file_service: extract_archive, unpacking an application's ZIP package.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/file_folders.h"
#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "service/file/file_service.h"
#include "utils/log.h"
#include "zip/archive.h"
#include "zip/byte_source.h"
#include "zip/extraction_plan.h"
#include "zip/parallel_extraction.h"

namespace velk::service::file_service {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kLog{"velk_lumora_lib::service::file_service"};

// Progress counts in blocks of this size, so the percentages sent do not depend on how the
// decoders happen to cut their output.
constexpr std::size_t kProgressBlock = 8192;
// Data reaches the disk in writes of this size.
constexpr std::size_t kWriteBufferSize = std::size_t{256} * 1024;

// The percentage of the archive's declared bytes that are done, sent only when it changes.
// An archive whose entries are all empty declares 0 bytes: no percentage can be computed
// and none is sent, whether its files are written or skipped.
class ExtractionProgress {
public:
    ExtractionProgress(std::uint64_t total, std::int32_t id, ItemUpdates& updates)
        : m_total(total)
        , m_id(id)
        , m_updates(updates)
    {
    }

    void add(std::uint64_t bytes)
    {
        m_written = bytes > std::numeric_limits<std::uint64_t>::max() - m_written ? m_total : m_written + bytes;
        if (m_total == 0)
            return;
        // 128 bits: written * 100 must not wrap for sizes near the 64-bit limit.
        auto percentage = static_cast<std::uint32_t>(
            std::min<unsigned __int128>(static_cast<unsigned __int128>(m_written) * 100 / m_total, 100));
        if (percentage == m_last)
            return;
        m_last = percentage;
        m_updates.mark_extracting(m_id, percentage);
    }

private:
    std::uint64_t m_total;
    std::uint64_t m_written = 0;
    std::uint32_t m_last = 0;
    std::int32_t m_id;
    ItemUpdates& m_updates;
};

bool ends_with_exe(std::string_view path)
{
    if (path.size() < 4)
        return false;
    std::string suffix(path.substr(path.size() - 4));
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix == ".exe";
}

Error naming_entry(const zip::Entry& entry, const Error& error)
{
    return Error("Cannot extract \"" + entry.name + "\": " + error.message());
}

// Puts the entry's name in front of a failure of the file system, which names no file.
Result<void> for_entry(const zip::Entry& entry, const Result<void>& result)
{
    if (result.is_error())
        return naming_entry(entry, result.error());
    return {};
}

// A file's place on disk: its folder, open, and its name there.
struct Place {
    std::shared_ptr<const platform::Folder> folder;
    std::string name;
};

constexpr std::size_t kOpenFolders = 64;

// The destination folder and what lies below it. A symbolic link below the folder, left by
// an earlier run or planted there, would carry a write (or a rename) to wherever it points,
// so a path is used only when none of its components below the folder is a link; the names
// in the archive are already confined (check_entry_name), this confines what is on disk.
// Folders are made on demand and remembered: archives list a folder's files together, and
// nothing else touches the destination while it is being extracted.
class Destination {
public:
    explicit Destination(std::string folder)
        : m_folder(std::move(folder))
    {
    }

    const std::string& folder() const { return m_folder; }

    std::string windows(std::string_view relative) const { return platform::windows_path::join(m_folder, relative); }
    // The host path of a relative path, found as the prefix's path rules find it: each
    // folder is resolved once and remembered, and a name that is not on disk as given is
    // looked up, ignoring case, in one listing of its folder made when first needed. Both stay
    // valid because nothing else touches the destination while it is extracted, and the
    // names this run creates are found exactly. Any thread may call.
    fs::path host(std::string_view relative) const
    {
        std::lock_guard lock(m_paths_mutex);
        auto [known_folder, name] = locate(relative);
        return name.empty() ? known_folder->host : known_folder->host / name;
    }

    // Where a relative path is on disk: its folder, open, and the name in it that host()
    // finds. Creating and renaming by name in an open folder spares the system a walk of the
    // whole path per call. Any thread may call.
    Result<Place> place(std::string_view relative) const
    {
        std::lock_guard lock(m_paths_mutex);
        auto [known_folder, name] = locate(relative);
        std::shared_ptr<const platform::Folder> folder = known_folder->open.lock();
        if (!folder) {
            folder = TRY(m_open_folders.get(known_folder->host));
            known_folder->open = folder;
        }
        return Place{std::move(folder), std::move(name)};
    }

private:
    struct KnownFolder;

    // The known folder of a relative path and the name in it that is on disk (see host()).
    // REQUIRES: m_paths_mutex is held.
    std::pair<KnownFolder*, std::string> locate(std::string_view relative) const
    {
        std::size_t last = relative.rfind('\\');
        std::string folder(last == std::string_view::npos ? std::string_view() : relative.substr(0, last));
        std::string_view name = last == std::string_view::npos ? relative : relative.substr(last + 1);
        KnownFolder& known_folder = known(folder);
        if (name.empty() || known_folder.made_by_this_run)
            return {&known_folder, std::string(name)};
        fs::path exact = known_folder.host / name;
        struct stat info { };
        if (::lstat(exact.c_str(), &info) == 0 || errno != ENOENT)
            return {&known_folder, std::string(name)};
        if (!known_folder.listed) {
            std::error_code error;
            for (const auto& item : fs::directory_iterator(known_folder.host, error))
                known_folder.names.emplace(ascii_key(item.path().filename().string()), item.path().filename().string());
            known_folder.listed = true;
        }
        // The smallest in byte order when several match, so the choice does not depend on
        // the order the folder lists them.
        std::optional<std::string> found;
        auto [begin, end] = known_folder.names.equal_range(ascii_key(name));
        for (auto candidate = begin; candidate != end; ++candidate)
            if (platform::windows_path::same_name_ignoring_case(candidate->second, name) &&
                (!found || candidate->second < *found))
                found = candidate->second;
        return {&known_folder, found ? *found : std::string(name)};
    }

public:
    // Makes the missing folders of a relative file path; the existing ones must be folders.
    // Any thread may call.
    Result<void> prepare_folders(std::string_view relative_file)
    {
        std::size_t last = relative_file.rfind('\\');
        if (last == std::string_view::npos)
            return {};
        std::string_view folder = relative_file.substr(0, last);
        std::lock_guard lock(m_mutex);
        for (std::size_t position = 0;;) {
            std::size_t separator = folder.find('\\', position);
            std::string prefix(folder.substr(0, separator));
            if (!m_ready.count(prefix)) {
                auto status = TRY(status_refusing_links(prefix));
                std::error_code error;
                if (status.type() == fs::file_type::not_found) {
                    fs::create_directory(host(prefix), error);
                    if (error)
                        return Error::from_error_code(error);
                    m_made.push_back(prefix);
                    mark_made_by_this_run(prefix);
                } else if (!fs::is_directory(status)) {
                    return Error::from_errno(ENOTDIR);
                }
                m_ready.insert(std::move(prefix));
            }
            if (separator == std::string_view::npos)
                return {};
            position = separator + 1;
        }
    }

    // Records that this run made the relative folder ("" for the destination itself).
    void mark_made_by_this_run(const std::string& relative_folder)
    {
        std::lock_guard lock(m_paths_mutex);
        known(relative_folder).made_by_this_run = true;
    }

    // True when the folder of a relative file path was made by this run, so nothing can be
    // at the path that this run did not put there.
    bool in_folder_made_by_this_run(std::string_view relative_file) const
    {
        std::size_t last = relative_file.rfind('\\');
        std::string folder(last == std::string_view::npos ? std::string_view() : relative_file.substr(0, last));
        std::lock_guard lock(m_paths_mutex);
        auto known = m_folders.find(folder);
        return known != m_folders.end() && known->second.made_by_this_run;
    }

    // What is at a relative path, without following a link; a link is refused.
    Result<fs::file_status> status_refusing_links(std::string_view relative) const
    {
        std::error_code error;
        auto status = fs::symlink_status(host(relative), error);
        if (fs::is_symlink(status))
            return Error("Symbolic link in the destination folder: " + windows(relative));
        if (error && status.type() != fs::file_type::not_found)
            return Error::from_error_code(error);
        return status;
    }

    // Removes whatever has one of the plan's temporary names, left by this run or an
    // interrupted earlier one. Only in the destination itself and in folders checked for
    // links, so nothing outside is ever removed; temporary names never name an entry.
    void remove_temporary_files(const zip::ExtractionPlan& plan) const
    {
        for (const zip::PlannedFile& file : plan.files()) {
            std::size_t last = file.temporary_path.rfind('\\');
            if (last != std::string_view::npos && !is_real_folder(file.temporary_path.substr(0, last)))
                continue;
            std::error_code ignored;
            fs::remove(host(file.temporary_path), ignored);
        }
    }

    // Removes the folders this run made that no file before first_unwritten needs, deepest
    // first and only when empty: files extracted ahead of a failed one leave nothing behind.
    // REQUIRES: no other thread uses the destination.
    void remove_folders_not_needed(const zip::ExtractionPlan& plan, std::size_t first_unwritten) const
    {
        std::unordered_set<std::string> needed;
        for (std::size_t i = 0; i <= first_unwritten && i < plan.files().size(); ++i) {
            std::string_view path = plan.files()[i].path;
            for (std::size_t separator = path.find('\\'); separator != std::string_view::npos;
                 separator = path.find('\\', separator + 1))
                needed.emplace(path.substr(0, separator));
        }
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
            if (needed.count(*made))
                continue;
            std::error_code ignored;
            if (fs::is_directory(fs::symlink_status(host(*made), ignored)))
                fs::remove(host(*made), ignored);
        }
    }

private:
    // True when every component of a relative folder is a folder and none is a link.
    bool is_real_folder(std::string_view folder) const
    {
        for (std::size_t position = 0;;) {
            std::size_t separator = folder.find('\\', position);
            std::string prefix(folder.substr(0, separator));
            std::error_code error;
            if (!m_ready.count(prefix) && !fs::is_directory(fs::symlink_status(host(prefix), error)))
                return false;
            if (separator == std::string_view::npos)
                return true;
            position = separator + 1;
        }
    }

    // Names that are equal but for case have the same ASCII letters in the same order, in
    // lower case (the case pairs outside ASCII are never ASCII): the key narrows the lookup.
    static std::string ascii_key(std::string_view name)
    {
        std::string key;
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x80)
                key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }

    struct KnownFolder {
        fs::path host;
        // Made by this run: it holds only what this run wrote, under the exact names.
        bool made_by_this_run = false;
        bool listed = false;
        std::unordered_multimap<std::string, std::string> names;  // ascii_key -> name on disk
        // The folder open, while the cache of open folders keeps it.
        std::weak_ptr<const platform::Folder> open;
    };

    // What is known of a relative folder; its host path is resolved on the first call.
    // REQUIRES: m_paths_mutex is held.
    KnownFolder& known(const std::string& relative_folder) const
    {
        auto [found, added] = m_folders.try_emplace(relative_folder);
        if (added)
            found->second.host =
                platform::file_system::to_host(relative_folder.empty() ? m_folder : windows(relative_folder));
        return found->second;
    }

    std::string m_folder;
    // A few folders stay open: archives list a folder's files together, and a bound keeps
    // archives of thousands of folders within the descriptor limit.
    mutable platform::FolderCache m_open_folders{kOpenFolders};
    mutable std::mutex m_paths_mutex;  // guards m_folders
    mutable std::unordered_map<std::string, KnownFolder> m_folders;  // relative folder -> what is known
    std::mutex m_mutex;  // guards m_ready and m_made while files are written side by side
    std::unordered_set<std::string> m_ready;  // relative folders known to be folders
    std::vector<std::string> m_made;  // relative folders this run made, in the order made
};

// A final file counts as extracted only with the entry's size and CRC-32: a zero-length
// leftover or a file of an older package under the same name is written again.
bool is_already_extracted(const Destination& destination, const zip::PlannedFile& file, const fs::file_status& status,
                          const zip::Entry& entry)
{
    if (!fs::is_regular_file(status))
        return false;
    auto opened = platform::open_resolved_for_reading(destination.host(file.path), {.no_follow = true});
    if (opened.is_error() || opened.value()->size() != entry.uncompressed_size)
        return false;
    auto crc = zip::crc32_of(zip::FileSource(opened.release_value()));
    return crc.has_value() && crc.value() == entry.crc32;
}

// Removes the temporary file unless the entry reached its final name, so a failed
// extraction leaves no temporary file behind.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const Place& place)
        : m_place(place)
    {
    }
    ~TemporaryFileGuard()
    {
        if (m_armed)
            (void)m_place.folder->remove(m_place.name);
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    void release() { m_armed = false; }

private:
    const Place& m_place;
    bool m_armed = true;
};

// The buffer a worker thread reads entries through, made once per thread: archives of many
// small files would otherwise allocate and map one per file.
std::span<std::uint8_t> worker_buffer()
{
    thread_local std::vector<std::uint8_t> buffer(kWriteBufferSize);
    return buffer;
}

// Writes the entry's data to its temporary file and closes it; the rename to the final name
// is the commit, which waits for every earlier entry. Reports each write as one piece.
Result<void> write_temporary_file(const zip::ZipArchive& archive, const zip::PlannedFile& file,
                                  const Destination& destination, bool in_fresh_folder, zip::JobProgress& progress)
{
    const zip::Entry& entry = archive.entry(file.index);
    auto located = destination.place(file.temporary_path);
    if (located.is_error())
        return naming_entry(entry, located.error());
    const Place& temporary = located.value();

    // Whatever has the temporary name is a leftover of an earlier run: it is removed rather
    // than written through, so a link or a hard link planted under that name cannot send the
    // data elsewhere; the file is then made anew without following a link.
    if (!in_fresh_folder)
        TRY(for_entry(entry, temporary.folder->remove(temporary.name)));
    auto created =
        temporary.folder->open_for_writing(temporary.name, platform::WriteMode::truncate, {.no_follow = true});
    if (created.is_error())
        return naming_entry(entry, created.error());
    TemporaryFileGuard guard(temporary);
    std::unique_ptr<platform::WritableFile> output = created.release_value();
    auto reader = TRY(archive.open_entry(file.index));

    std::span<std::uint8_t> buffer = worker_buffer();
    bool ended = false;
    while (!ended) {
        if (progress.cancelled())
            return Error("cancelled");
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            std::size_t count = TRY(reader->read(buffer.subspan(filled)));
            if (count == 0) {
                ended = true;
                break;
            }
            filled += count;
        }
        TRY(for_entry(entry, output->append(std::span<const std::uint8_t>(buffer.data(), filled))));
        if (filled > 0)
            progress.add(filled);
    }

    // Restored as unzip restores them, so an installer keeps its execute bit; the mode's
    // set-user-id, set-group-id and sticky bits are never applied. The file was just created,
    // so an entry whose mode is what creation gives in its folder needs no change (most
    // entries of most archives); the folder learns that mode from its first such file.
    if (entry.unix_mode && (*entry.unix_mode & 0777) != 0) {
        std::uint32_t wanted = *entry.unix_mode & 0777;
        std::optional<std::uint32_t> created_mode = temporary.folder->mode_of_new_files();
        if (!created_mode) {
            auto permissions = output->permissions();
            if (permissions.is_error())
                return naming_entry(entry, permissions.error());
            created_mode = permissions.value();
            temporary.folder->remember_mode_of_new_files(*created_mode);
        }
        if (*created_mode != wanted)
            TRY(for_entry(entry, output->set_permissions(wanted)));
    }
    TRY(for_entry(entry, output->close()));
    guard.release();
    return {};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The declared sizes of the files still to be written against the free space of the
// destination's file system, so a full disk is reported before anything is written rather
// than as a write error halfway through. Files already there with the right size count as
// done. When the free space cannot be learnt, extraction goes ahead.
Result<void> check_free_space(const zip::ZipArchive& archive, const zip::ExtractionPlan& plan,
                              const Destination& destination, const std::string& archive_path)
{
    std::uint64_t needed = 0;
    // A file cannot be there when its folder is not: each folder is looked at once, not
    // each of its files (a fresh destination would cost two lookups per file for nothing).
    // A destination this run made holds nothing yet.
    bool fresh = destination.in_folder_made_by_this_run("");
    std::unordered_map<std::string, bool> folder_exists;
    for (const zip::PlannedFile& file : plan.files()) {
        if (fresh) {
            needed = saturating_add(needed, archive.entry(file.index).uncompressed_size);
            continue;
        }
        const zip::Entry& entry = archive.entry(file.index);
        std::error_code error;
        std::size_t last = file.path.rfind('\\');
        std::string folder(last == std::string_view::npos ? std::string_view() : file.path.substr(0, last));
        auto [known, added] = folder_exists.try_emplace(folder, false);
        if (added)
            known->second = fs::is_directory(fs::status(destination.host(folder), error));
        if (!known->second) {
            needed = saturating_add(needed, entry.uncompressed_size);
            continue;
        }
        fs::path host_path = destination.host(file.path);
        if (fs::is_regular_file(fs::symlink_status(host_path, error)) &&
            fs::file_size(host_path, error) == entry.uncompressed_size && !error)
            continue;
        needed = saturating_add(needed, entry.uncompressed_size);
    }
    std::error_code error;
    auto space = fs::space(platform::file_system::to_host(destination.folder()), error);
    if (error) {
        kLog.warn("Free space unknown: {}", Error::from_error_code(error).message());
        return {};
    }
    if (needed > space.available)
        return Error("Not enough disk space to extract " + archive_path + ": it needs " + std::to_string(needed) +
                     " bytes, " + destination.folder() + " has " + std::to_string(space.available) + " bytes free");
    return {};
}

// The commit of a written file. Its temporary name is its final name with a suffix, so both
// are in one folder.
Result<void> rename_to_final_name(const Destination& destination, const zip::PlannedFile& file)
{
    Place temporary = TRY(destination.place(file.temporary_path));
    Place final_place = TRY(destination.place(file.path));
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

// Writes the plan's files, several at once, with everything visible in archive order: the
// progress, the renames to the final names, the first failure. Answers the installer's
// Windows path, if any.
Result<std::optional<std::string>> extract_files(const zip::ZipArchive& archive, const zip::ExtractionPlan& plan,
                                                 Destination& destination, ExtractionProgress& progress)
{
    const std::vector<zip::PlannedFile>& files = plan.files();
    // Per file, set by its worker before it reports: already complete on disk, so it counts
    // as one piece and is not renamed. (The engine's lock orders the write before the read.)
    std::vector<char> skipped(files.size(), 0);
    std::size_t committed = 0;

    zip::OrderedJobs jobs;
    jobs.count = files.size();
    jobs.work = [&](std::size_t index, zip::JobProgress& done) -> Result<void> {
        const zip::PlannedFile& file = files[index];
        const zip::Entry& entry = archive.entry(file.index);
        TRY(for_entry(entry, destination.prepare_folders(file.path)));
        // A folder this run made holds neither an earlier run's files nor links.
        bool fresh = destination.in_folder_made_by_this_run(file.path);
        auto status = fresh ? Result<fs::file_status>(fs::file_status(fs::file_type::not_found))
                            : destination.status_refusing_links(file.path);
        if (status.is_error())
            return naming_entry(entry, status.error());
        if (!fresh && is_already_extracted(destination, file, status.value(), entry)) {
            kLog.debug("Already extracted: {}", entry.name);
            skipped[index] = 1;
            done.add(entry.uncompressed_size);
            return {};
        }
        return write_temporary_file(archive, file, destination, fresh, done);
    };
    jobs.progress = [&](std::size_t index, std::uint64_t bytes) {
        if (skipped[index]) {
            progress.add(bytes);
            return;
        }
        for (std::uint64_t counted = 0; counted < bytes; counted += kProgressBlock)
            progress.add(std::min<std::uint64_t>(kProgressBlock, bytes - counted));
    };
    jobs.weight = [&](std::size_t index) { return archive.entry(files[index].index).uncompressed_size; };
    jobs.commit = [&](std::size_t index) -> Result<void> {
        const zip::PlannedFile& file = files[index];
        if (!skipped[index]) {
            TRY(for_entry(archive.entry(file.index), rename_to_final_name(destination, file)));
            kLog.debug("Extracted: {}", archive.entry(file.index).name);
        }
        ++committed;
        return {};
    };

    // The folders are not synced: syncing them made the renames durable but not the data
    // behind them (that would take a sync per file), and it was most of the wait on archives
    // of many folders. A file a crash leaves short or empty under its final name is written
    // again by the next run, which keeps a final file only with the entry's size and CRC-32.
    Result<void> result = zip::run_in_order(jobs, zip::default_worker_count());
    if (result.is_error()) {
        destination.remove_temporary_files(plan);
        destination.remove_folders_not_needed(plan, committed);
        return result.release_error();
    }

    std::optional<std::string> installer;
    for (const zip::PlannedFile& file : files) {
        // The name as the archive gives it, joined unchanged: that is the path callers see.
        std::string final_path = destination.windows(archive.entry(file.index).name);
        if (ends_with_exe(final_path))
            return std::optional<std::string>(final_path);
    }
    return installer;
}

}  // namespace

Result<std::string> extract_archive(const std::string& archive_path, const std::string& destination_folder,
                                    std::int32_t id, ItemUpdates& updates)
{
    auto file = TRY(platform::open_for_reading(archive_path));
    auto archive = TRY(zip::ZipArchive::open(std::make_shared<zip::FileSource>(std::move(file))));
    if (archive.entry_count() == 0)
        return Error("Zip file is empty: " + archive_path);

    bool destination_existed = platform::file_system::is_directory(destination_folder);
    TRY(platform::file_system::create_directories(destination_folder));

    // Everything that can be refused is refused here, before a byte of the archive is written:
    // entries that cannot be opened, names that would land outside the destination or clash
    // with each other, and an archive larger than the free space.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        TRY(archive.check_entry(i));
        total = saturating_add(total, archive.entry(i).uncompressed_size);
    }
    auto plan = TRY(zip::ExtractionPlan::create(archive));
    Destination destination(destination_folder);
    if (!destination_existed)
        destination.mark_made_by_this_run("");
    TRY(check_free_space(archive, plan, destination, archive_path));

    ExtractionProgress progress(total, id, updates);
    auto installer = TRY(extract_files(archive, plan, destination, progress));
    if (!installer)
        return Error("No exe file found in archive: " + archive_path);
    return *installer;
}

}  // namespace velk::service::file_service
