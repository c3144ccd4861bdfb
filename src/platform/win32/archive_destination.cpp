// ArchiveDestination on Windows: the folders are made and looked at through "\\?\" paths, so
// that an archive's deep paths are not cut at MAX_PATH, and names are found by the system,
// which ignores case as Windows does. Files are opened through the platform's file objects.
#include "platform/archive_destination.h"

#include <windows.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wide_text.h"
#include "platform/windows_path.h"

namespace velk::platform {
namespace {

bool is_missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace

class Win32ArchiveDestination final : public ArchiveDestination {
public:
    Win32ArchiveDestination(std::string folder, bool made_by_this_run)
        : ArchiveDestination(std::move(folder))
        , m_long_folder(win32::to_system_path(this->folder()))
    {
        if (made_by_this_run)
            m_made_folders.insert("");
    }

    std::string windows(std::string_view relative) const
    {
        return relative.empty() ? folder() : windows_path::join(folder(), relative);
    }

    std::wstring host(std::string_view relative) const
    {
        return relative.empty() ? m_long_folder : m_long_folder + L"\\" + win32::to_wide(relative);
    }

    bool in_folder_made_by_this_run(std::string_view relative_file) const override
    {
        std::lock_guard lock(m_made_mutex);
        return m_made_folders.count(std::string(folder_of(relative_file))) > 0;
    }

    // A reparse point (a symbolic link, a junction, a mount point) is refused, whatever it
    // leads to: it is looked at itself, never followed.
    Result<DestinationEntry> status(std::string_view relative) const override
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(host(relative).c_str(), GetFileExInfoStandard, &data)) {
            DWORD code = ::GetLastError();
            if (is_missing(code))
                return DestinationEntry{};
            return win32::error_from_code(code);
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return link_in_destination(windows(relative));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return DestinationEntry{DestinationEntry::Kind::folder, 0};
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            return DestinationEntry{DestinationEntry::Kind::other, 0};
        std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        return DestinationEntry{DestinationEntry::Kind::file, size};
    }

    Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view relative) const override
    {
        return platform::open_for_reading(windows(relative), {.no_follow = true});
    }

    Result<std::unique_ptr<WritableFile>> create_file(std::string_view relative, std::optional<std::uint32_t>) override
    {
        // A folder this run made holds nothing that it did not write.
        if (!in_folder_made_by_this_run(relative))
            TRY(remove_file(relative));
        return open_for_writing(windows(relative), WriteMode::create_new, {.no_follow = true});
    }

    Result<void> remove_file(std::string_view relative) override
    {
        // A link under the name is removed itself, never what it points at.
        if (::DeleteFileW(host(relative).c_str()))
            return {};
        DWORD code = ::GetLastError();
        if (is_missing(code))
            return {};
        return win32::error_from_code(code);
    }

    Result<void> commit(std::string_view relative_temporary, std::string_view relative_final) override
    {
        if (!::MoveFileExW(host(relative_temporary).c_str(), host(relative_final).c_str(), MOVEFILE_REPLACE_EXISTING))
            return win32::last_error();
        return {};
    }

    Result<std::uint64_t> available_space() const override
    {
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(host("").c_str(), &available, nullptr, nullptr))
            return win32::last_error();
        return std::uint64_t{available.QuadPart};
    }

protected:
    Result<void> make_folder_impl(const std::string& relative) override
    {
        if (!::CreateDirectoryW(host(relative).c_str(), nullptr))
            return win32::last_error();
        std::lock_guard lock(m_made_mutex);
        m_made_folders.insert(relative);
        return {};
    }

    Error not_a_folder_error() const override { return win32::error_from_code(ERROR_DIRECTORY); }

    // Fails, as it should, for a folder that is not empty.
    void remove_empty_folder_impl(const std::string& relative) override { ::RemoveDirectoryW(host(relative).c_str()); }

private:
    std::wstring m_long_folder;
    mutable std::mutex m_made_mutex;  // guards m_made_folders
    std::unordered_set<std::string> m_made_folders;  // relative folders this run made ("" is the folder)
};

Result<std::unique_ptr<ArchiveDestination>> ArchiveDestination::create(std::string folder)
{
    std::wstring host = win32::to_system_path(folder);
    DWORD attributes = ::GetFileAttributesW(host.c_str());
    bool existed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!existed) {
        // Every missing parent first, from the outermost down.
        std::vector<std::wstring> missing;
        for (std::wstring path = host; !path.empty();) {
            DWORD found = ::GetFileAttributesW(path.c_str());
            if (found != INVALID_FILE_ATTRIBUTES) {
                if (!(found & FILE_ATTRIBUTE_DIRECTORY))
                    return win32::error_from_code(ERROR_DIRECTORY);
                break;
            }
            missing.push_back(path);
            std::size_t last = path.rfind(L'\\');
            if (last == std::wstring::npos || last < 4)
                break;
            path.resize(last);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                return win32::last_error();
    }
    return std::unique_ptr<ArchiveDestination>(std::make_unique<Win32ArchiveDestination>(std::move(folder), !existed));
}

}  // namespace velk::platform
