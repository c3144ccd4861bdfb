// service::file_service: extract_archive, unpacking an application's ZIP package.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "service/file_service.h"
#include "utils/log.h"
#include "zip/archive.h"
#include "zip/byte_source.h"
#include "zip/entry_path.h"
#include "zip/output_file.h"

namespace velk::service::file_service {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kLog{"velk_lumora_lib::service::file_service"};

// Progress counts in blocks of this size, so the percentages sent do not depend on how the
// decoders happen to cut their output.
constexpr std::size_t kProgressBlock = 8192;
// Data reaches the disk in writes of this size.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

// The percentage of the archive's declared bytes that are done, sent only when it changes.
// An archive whose entries are all empty declares 0 bytes: no percentage can be computed
// and none is sent, whether its files are written or skipped.
class ExtractionProgress {
public:
    ExtractionProgress(std::uint64_t total, std::int32_t id, ItemUpdates& updates)
        : m_total(total), m_id(id), m_updates(updates)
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

// Creates the parent folders of temporary files, remembering the last one: archives list
// the files of one folder together, so most entries need no system call for it.
class FolderMaker {
public:
    Result<void> ensure(const fs::path& folder)
    {
        if (m_last && *m_last == folder)
            return {};
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return Error::from_error_code(error);
        m_last = folder;
        return {};
    }

private:
    std::optional<fs::path> m_last;
};

Result<void> write_entry(const zip::ZipArchive& archive, std::size_t index, const fs::path& final_path,
                         FolderMaker& folders, std::vector<std::uint8_t>& buffer, ExtractionProgress& progress)
{
    const zip::Entry& entry = archive.entry(index);
    fs::path temporary_path = final_path;
    temporary_path += ".unzip_temp";
    TRY(folders.ensure(temporary_path.parent_path()));
    auto file = TRY(zip::OutputFile::create(temporary_path));
    auto reader = TRY(archive.open_entry(index));

    bool ended = false;
    while (!ended) {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            std::size_t count = TRY(reader->read(std::span(buffer).subspan(filled)));
            if (count == 0) {
                ended = true;
                break;
            }
            filled += count;
        }
        TRY(file.write(std::span(buffer.data(), filled)));
        for (std::size_t done = 0; done < filled; done += kProgressBlock)
            progress.add(std::min(kProgressBlock, filled - done));
    }

    // Restored as unzip restores them, so an installer keeps its execute bit; the mode's
    // set-user-id, set-group-id and sticky bits are never applied.
    if (entry.unix_mode && (*entry.unix_mode & 0777) != 0)
        TRY(file.set_permissions(*entry.unix_mode & 0777));
    TRY(file.rename_and_close(final_path));
    kLog.debug("Extracted: {}", entry.name);
    return {};
}

}  // namespace

Result<std::string> extract_archive(const std::string& archive_path, const std::string& destination_folder,
                                    std::int32_t id, ItemUpdates& updates)
{
    auto source = TRY(zip::FileSource::open(platform::file_system::to_host(archive_path)));
    auto archive = TRY(zip::ZipArchive::open(std::move(source)));
    if (archive.entry_count() == 0)
        return Error("Zip file is empty: " + archive_path);

    TRY(platform::file_system::create_directories(destination_folder));
    fs::path host_destination = platform::file_system::to_host(destination_folder);

    // Everything that can be refused is refused here, before a byte of the archive is written:
    // entries that cannot be opened, and names that would land outside the destination.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        TRY(archive.check_entry(i));
        const zip::Entry& entry = archive.entry(i);
        TRY(zip::check_entry_name(entry.name));
        total = entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + entry.uncompressed_size;
    }

    ExtractionProgress progress(total, id, updates);
    FolderMaker folders;
    std::vector<std::uint8_t> buffer(kWriteBufferSize);
    std::optional<std::string> installer;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        const zip::Entry& entry = archive.entry(i);
        if (entry.is_directory() || entry.is_symlink())
            continue;
        std::string final_path = platform::windows_path::join(destination_folder, entry.name);
        fs::path host_final_path = zip::host_entry_path(host_destination, entry.name);

        std::error_code error;
        if (fs::is_regular_file(host_final_path, error)) {
            kLog.debug("Already extracted: {}", entry.name);
            progress.add(entry.uncompressed_size);
        } else {
            TRY(write_entry(archive, i, host_final_path, folders, buffer, progress));
        }

        if (!installer && ends_with_exe(final_path))
            installer = final_path;
    }

    if (!installer)
        return Error("No exe file found in archive: " + archive_path);
    return *installer;
}

}  // namespace velk::service::file_service
