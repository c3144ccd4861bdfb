#include "service/file/extract_archive.h"
#include "service/file/file_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "utils/log.h"
#include "zip/archive.h"
#include "zip/byte_source.h"

namespace velk::service::file_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::file_service"};

bool is_archive_name(std::string_view path)
{
    return platform::windows_path::has_extension(path, ".zip") || platform::windows_path::has_extension(path, ".rar");
}

std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | bytes[offset + i - 1];
    return value;
}

Error invalid_installer(std::string_view detail)
{
    return Error(ErrorKind::damaged, "invalid installer program: " + std::string(detail));
}

// Reads only the headers: the DOS header, the PE signature with the file header, and the
// section table, whose furthest raw data is the least size the program can have. Bytes
// appended after the sections (an installer's payload) cannot be checked this way.
Result<void> check_installer(const zip::ByteSource& file)
{
    constexpr std::size_t kDosHeaderSize = 64;
    constexpr std::size_t kPeOffsetField = 0x3c;
    constexpr std::size_t kFileHeaderSize = 24;  // "PE\0\0" and the COFF file header
    constexpr std::size_t kSectionHeaderSize = 40;

    const std::uint64_t size = file.size();
    std::array<std::uint8_t, kDosHeaderSize> dos{};
    if (size < dos.size())
        return invalid_installer(std::to_string(size) + " bytes, shorter than a program header");
    TRY(file.read_at(0, dos));
    if (dos[0] != 'M' || dos[1] != 'Z')
        return invalid_installer("no \"MZ\" at the start");

    const std::uint64_t pe_offset = little_endian(dos, kPeOffsetField, 4);
    std::array<std::uint8_t, kFileHeaderSize> header{};
    if (!zip::range_inside(pe_offset, header.size(), size))
        return invalid_installer("the PE header lies outside the file");
    TRY(file.read_at(pe_offset, header));
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return invalid_installer("no PE signature");

    const std::uint32_t section_count = little_endian(header, 6, 2);
    const std::uint32_t optional_header_size = little_endian(header, 20, 2);
    const std::uint64_t table_offset = pe_offset + header.size() + optional_header_size;
    const std::uint64_t table_size = std::uint64_t{section_count} * kSectionHeaderSize;
    if (!zip::range_inside(table_offset, table_size, size))
        return invalid_installer(std::to_string(size) + " bytes, cut inside the section table");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(table_size));
    TRY(file.read_at(table_offset, table));

    std::uint64_t expected = table_offset + table_size;
    for (std::size_t offset = 0; offset < table.size(); offset += kSectionHeaderSize) {
        std::uint64_t raw_size = little_endian(table, offset + 16, 4);
        std::uint64_t raw_start = little_endian(table, offset + 20, 4);
        if (raw_size > 0)
            expected = std::max(expected, raw_start + raw_size);
    }
    if (size < expected)
        return invalid_installer(std::to_string(size) + " bytes, cut short of its " + std::to_string(expected));
    return {};
}

// Damage that a fresh download can mend; not a full disk or a lack of memory, nor what the
// reader refuses in an archive as it was made (a method it lacks, a name taken twice), which a
// download would bring back every session.
bool is_damaged_archive(const Error& error)
{
    return error.is(ErrorKind::damaged);
}

class FileServiceSteps final : public PackageSteps {
public:
    Result<std::string> download(const models::OnlineInstallSoftware& software, const std::string& install_path,
                                 ItemUpdates& updates) override
    {
        PackageCheck check_and_keep = [this](const std::string& path) { return this->check_and_keep(path); };
        std::string path = TRY(download_file(software.package, software.id, software.name, software.version,
                                             install_path, updates, check_and_keep));
        std::lock_guard lock(m_mutex);
        m_downloaded.insert(path);
        return path;
    }

    Result<std::string> extract(const std::string& archive_path, const std::string& destination_folder, std::int32_t id,
                                ItemUpdates& updates) override
    {
        std::shared_ptr<const zip::ZipArchive> checked = take_checked(archive_path);
        Result<std::string> installer =
            checked ? extract_opened_archive(*checked, archive_path, destination_folder, id, updates)
                    : extract_archive(archive_path, destination_folder, id, updates);
        checked.reset();  // closes the archive before it may be deleted
        if (installer.is_error() && is_damaged_archive(installer.error()) && was_downloaded(archive_path)) {
            kLog.warn("downloaded package refused by the archive reader, deleted: {}", archive_path);
            (void)platform::file_system::remove_file(archive_path);
        }
        return installer;
    }

private:
    // The check of a download, which keeps an archive it opened for the extraction that
    // follows, so its central directory is read and validated once per package.
    Result<void> check_and_keep(const std::string& path)
    {
        {
            std::lock_guard lock(m_mutex);
            m_checked.erase(path);
        }
        std::optional<zip::ZipArchive> archive = TRY(open_checked_package(path));
        if (archive) {
            std::lock_guard lock(m_mutex);
            m_checked.insert_or_assign(path, std::make_shared<const zip::ZipArchive>(std::move(*archive)));
        }
        return {};
    }

    std::shared_ptr<const zip::ZipArchive> take_checked(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_checked.find(path);
        if (found == m_checked.end())
            return nullptr;
        std::shared_ptr<const zip::ZipArchive> archive = std::move(found->second);
        m_checked.erase(found);
        return archive;
    }

    bool was_downloaded(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        return m_downloaded.contains(path);
    }

    std::mutex m_mutex;  // guards the members below
    std::set<std::string> m_downloaded;
    // Archives that passed the check of their download and wait for their extraction.
    std::map<std::string, std::shared_ptr<const zip::ZipArchive>> m_checked;
};

}  // namespace

PackageSteps& package_steps()
{
    static FileServiceSteps steps;
    return steps;
}

Result<std::optional<zip::ZipArchive>> open_checked_package(const std::string& path)
{
    auto file = std::make_shared<zip::FileSource>(TRY(platform::open_for_reading(path)));
    if (is_archive_name(path))
        return std::optional<zip::ZipArchive>(TRY(zip::ZipArchive::open(std::move(file))));
    TRY(check_installer(*file));
    return std::optional<zip::ZipArchive>();
}

Result<void> check_package(const std::string& path)
{
    TRY(open_checked_package(path));
    return {};
}

}  // namespace velk::service::file_service
