// service::file_service: extract_archive, unpacking an application's ZIP package.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/per_thread.h"
#include "platform/archive_destination.h"
#include "platform/file.h"
#include "platform/windows_path.h"
#include "service/file/extract_archive.h"
#include "utils/log.h"
#include "zip/archive.h"
#include "zip/byte_source.h"
#include "zip/errors.h"
#include "zip/extraction_plan.h"
#include "zip/parallel_extraction.h"

namespace velk::service::file_service {
namespace {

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
    return error.reworded("Cannot extract \"" + entry.name + "\": " + error.message());
}

// Puts the entry's name in front of a failure of the file system, which names no file.
Result<void> for_entry(const zip::Entry& entry, const Result<void>& result)
{
    if (result.is_error())
        return naming_entry(entry, result.error());
    return {};
}

// A final file counts as extracted only with the entry's size and CRC-32: a zero-length
// leftover or a file of an older package under the same name is written again.
bool is_already_extracted(const platform::ArchiveDestination& destination, const zip::PlannedFile& file,
                          const platform::DestinationEntry& on_disk, const zip::Entry& entry)
{
    if (on_disk.kind != platform::DestinationEntry::Kind::file || on_disk.size != entry.uncompressed_size)
        return false;
    auto opened = destination.open_for_reading(file.path);
    if (opened.is_error() || opened.value()->size() != entry.uncompressed_size)
        return false;
    auto crc = zip::crc32_of(zip::FileSource(opened.release_value()));
    return crc.has_value() && crc.value() == entry.crc32;
}

// Removes the temporary file unless the entry reached its final name, so a failed
// extraction leaves no temporary file behind.
class TemporaryFileGuard {
public:
    TemporaryFileGuard(platform::ArchiveDestination& destination, std::string_view path)
        : m_destination(destination)
        , m_path(path)
    {
    }
    ~TemporaryFileGuard()
    {
        if (m_armed)
            (void)m_destination.remove_file(m_path);
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    void release() { m_armed = false; }

private:
    platform::ArchiveDestination& m_destination;
    std::string_view m_path;
    bool m_armed = true;
};

// The buffer a worker thread reads entries through, made once per thread: archives of many
// small files would otherwise allocate and map one per file.
struct WorkerBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kWriteBufferSize);
};

std::span<std::uint8_t> worker_buffer()
{
    return per_thread<WorkerBuffer>().bytes;
}

// Writes the entry's data to its temporary file and closes it; the rename to the final name
// is the commit, which waits for every earlier entry. Reports each write as one piece.
Result<void> write_temporary_file(const zip::ZipArchive& archive, const zip::PlannedFile& file,
                                  platform::ArchiveDestination& destination, zip::JobProgress& progress)
{
    const zip::Entry& entry = archive.entry(file.index);
    // The mode is restored as unzip restores it, so an installer keeps its execute bit.
    auto created = destination.create_file(file.temporary_path, entry.unix_mode);
    if (created.is_error())
        return naming_entry(entry, created.error());
    TemporaryFileGuard guard(destination, file.temporary_path);
    std::unique_ptr<platform::WritableFile> output = created.release_value();
    auto reader = TRY(archive.open_entry(file.index));

    std::span<std::uint8_t> buffer = worker_buffer();
    bool ended = false;
    while (!ended) {
        if (progress.cancelled())
            return Error(ErrorKind::cancelled, "cancelled");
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
                              const platform::ArchiveDestination& destination, const std::string& archive_path)
{
    using Kind = platform::DestinationEntry::Kind;
    std::uint64_t needed = 0;
    // A file cannot be there when its folder is not: each folder is looked at once, not
    // each of its files (a fresh destination would cost two lookups per file for nothing).
    // A destination this run made holds nothing yet.
    bool fresh = destination.in_folder_made_by_this_run("");
    std::unordered_map<std::string, bool> folder_exists;
    for (const zip::PlannedFile& file : plan.files()) {
        const zip::Entry& entry = archive.entry(file.index);
        if (!fresh) {
            auto [known, added] = folder_exists.try_emplace(std::string(platform::folder_of(file.path)), false);
            if (added) {
                auto folder = destination.status(known->first);
                known->second = folder.has_value() && folder.value().kind == Kind::folder;
            }
            if (known->second) {
                auto on_disk = destination.status(file.path);
                if (on_disk.has_value() && on_disk.value().kind == Kind::file &&
                    on_disk.value().size == entry.uncompressed_size)
                    continue;
            }
        }
        needed = saturating_add(needed, entry.uncompressed_size);
    }
    auto space = destination.available_space();
    if (space.is_error()) {
        kLog.warn("Free space unknown: {}", space.error().message());
        return {};
    }
    if (needed > space.value())
        return Error(ErrorKind::no_space, "Not enough disk space to extract " + archive_path + ": it needs " +
                                              std::to_string(needed) + " bytes, " + destination.folder() + " has " +
                                              std::to_string(space.value()) + " bytes free");
    return {};
}

// Writes the plan's files, several at once, with everything visible in archive order: the
// progress, the renames to the final names, the first failure. Answers the installer's
// Windows path, if any.
Result<std::optional<std::string>> extract_files(const zip::ZipArchive& archive, const zip::ExtractionPlan& plan,
                                                 platform::ArchiveDestination& destination,
                                                 ExtractionProgress& progress)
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
        if (!destination.in_folder_made_by_this_run(file.path)) {
            auto on_disk = destination.status(file.path);
            if (on_disk.is_error())
                return naming_entry(entry, on_disk.error());
            if (is_already_extracted(destination, file, on_disk.value(), entry)) {
                kLog.debug("Already extracted: {}", entry.name);
                skipped[index] = 1;
                done.add(entry.uncompressed_size);
                return {};
            }
        }
        return write_temporary_file(archive, file, destination, done);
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
            TRY(for_entry(archive.entry(file.index), destination.commit(file.temporary_path, file.path)));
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
        // The folders of the file that failed stay too, as a one-by-one extraction leaves them.
        std::vector<std::string_view> temporary_files;
        std::vector<std::string_view> kept_files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            temporary_files.push_back(files[i].temporary_path);
            if (i <= committed)
                kept_files.push_back(files[i].path);
        }
        destination.clean_up_failed_run(temporary_files, kept_files);
        return result.release_error();
    }

    std::optional<std::string> installer;
    for (const zip::PlannedFile& file : files) {
        // The name as the archive gives it, joined unchanged: that is the path callers see.
        std::string final_path = platform::windows_path::join(destination.folder(), archive.entry(file.index).name);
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
    return extract_opened_archive(archive, archive_path, destination_folder, id, updates);
}

namespace {

Result<std::string> extract_checked_archive(const zip::ZipArchive& archive, const std::string& archive_path,
                                            const std::string& destination_folder, std::int32_t id,
                                            ItemUpdates& updates)
{
    if (archive.entry_count() == 0)
        return Error(ErrorKind::damaged, "Zip file is empty: " + archive_path);

    auto destination = TRY(platform::ArchiveDestination::create(destination_folder));

    // Everything that can be refused is refused here, before a byte of the archive is written:
    // entries that cannot be opened, names that would land outside the destination or clash
    // with each other, and an archive larger than the free space.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        TRY(archive.check_entry(i));
        total = saturating_add(total, archive.entry(i).uncompressed_size);
    }
    auto plan = TRY(zip::ExtractionPlan::create(archive));
    TRY(check_free_space(archive, plan, *destination, archive_path));

    ExtractionProgress progress(total, id, updates);
    auto installer = TRY(extract_files(archive, plan, *destination, progress));
    if (!installer)
        return Error("No exe file found in archive: " + archive_path);
    return *installer;
}

}  // namespace

Result<std::string> extract_opened_archive(const zip::ZipArchive& archive, const std::string& archive_path,
                                           const std::string& destination_folder, std::int32_t id, ItemUpdates& updates)
{
    // The plan and the checks of an archive of many entries cost memory in proportion; running
    // out of it fails the extraction instead of ending the session thread.
    try {
        return extract_checked_archive(archive, archive_path, destination_folder, id, updates);
    } catch (const std::bad_alloc&) {
        return zip::not_enough_memory();
    }
}

}  // namespace velk::service::file_service
