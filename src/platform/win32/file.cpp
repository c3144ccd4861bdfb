#include "platform/file.h"

#include <windows.h>

#include "platform/file_folders.h"
#include "platform/wide_text.h"

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

// ERROR_STOPPED_ON_SYMLINK and ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's
// headers lack: what Windows answers for a link that is not to be followed and
// for a folder opened as a file.
constexpr DWORD kErrorStoppedOnLink = 681;
constexpr DWORD kErrorDirectoryNotSupported = 336;

std::wstring system_path_of(const fs::path& host_path)
{
    return win32::to_system_path(win32::to_utf8(host_path.native()));
}

bool is_reparse_point(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction or symbolic link is Windows' form of a symbolic link: where a
// caller asks not to follow links, both are refused, whatever they point at.
Result<void> refuse_link(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        Error error = win32::last_error();
        ::CloseHandle(handle);
        return error;
    }
    if (is_reparse_point(information.dwFileAttributes)) {
        ::CloseHandle(handle);
        return win32::error_from_code(kErrorStoppedOnLink);
    }
    return {};
}

class Win32RandomAccessFile final : public RandomAccessFile {
public:
    Win32RandomAccessFile(HANDLE handle, std::uint64_t size)
        : m_handle(handle)
        , m_size(size)
    {
    }
    ~Win32RandomAccessFile() override { ::CloseHandle(m_handle); }
    Win32RandomAccessFile(const Win32RandomAccessFile&) = delete;
    Win32RandomAccessFile& operator=(const Win32RandomAccessFile&) = delete;

    std::uint64_t size() const override { return m_size; }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override
    {
        // Each read names its own offset, so threads reading at once never share a
        // position.
        std::size_t total = 0;
        while (total < buffer.size()) {
            std::uint64_t at = offset + total;
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - total, 1u << 30));
            DWORD count = 0;
            if (!::ReadFile(m_handle, buffer.data() + total, wanted, &count, &position)) {
                if (::GetLastError() == ERROR_HANDLE_EOF)
                    break;
                return win32::last_error();
            }
            if (count == 0)
                break;
            total += count;
        }
        return total;
    }

private:
    HANDLE m_handle;
    std::uint64_t m_size;
};

class Win32WritableFile final : public WritableFile {
public:
    Win32WritableFile(HANDLE handle, std::wstring system_path, std::uint64_t size)
        : m_handle(handle)
        , m_system_path(std::move(system_path))
        , m_size(size)
    {
    }
    ~Win32WritableFile() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    Win32WritableFile(const Win32WritableFile&) = delete;
    Win32WritableFile& operator=(const Win32WritableFile&) = delete;

    Result<void> append(std::span<const std::uint8_t> bytes) override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            DWORD count = 0;
            if (!::WriteFile(m_handle, bytes.data() + written, wanted, &count, nullptr))
                return win32::last_error();
            written += count;
            m_size += count;
        }
        return {};
    }

    std::uint64_t size() const override { return m_size; }

    Result<void> sync() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        if (!::FlushFileBuffers(m_handle))
            return win32::last_error();
        return {};
    }

    // Windows files have no permission bits; the owner's write bit is the
    // read-only attribute, the one part of them that Windows programs honour.
    Result<void> set_permissions(std::uint32_t mode) override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        FILE_BASIC_INFO basic{};
        if (!::GetFileInformationByHandleEx(m_handle, FileBasicInfo, &basic, sizeof basic))
            return win32::last_error();
        if (mode & 0200)
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        else
            basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof basic))
            return win32::last_error();
        return {};
    }

    Result<std::uint32_t> permissions() const override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(m_handle, &information))
            return win32::last_error();
        return (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
    }

    Result<void> rename_and_close(std::string_view windows_path) override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        // The handle does not share deletion, so the file is closed before it can
        // move.
        TRY(close());
        std::wstring target = win32::to_system_path(windows_path);
        // Write-through: the call returns once the new name is on the disk.
        if (!::MoveFileExW(m_system_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return win32::last_error();
        m_system_path = std::move(target);
        return {};
    }

    Result<void> close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return win32::error_from_code(ERROR_INVALID_HANDLE);
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle))
            return win32::last_error();
        return {};
    }

private:
    HANDLE m_handle;
    std::wstring m_system_path;
    std::uint64_t m_size;
};

Result<std::unique_ptr<WritableFile>> open_system_path_for_writing(std::wstring system_path, WriteMode mode,
                                                                   OpenOptions options)
{
    // Checked before the open as well as after it: truncating through a link
    // would already have written to what it points at.
    if (options.no_follow && is_reparse_point(::GetFileAttributesW(system_path.c_str())))
        return win32::error_from_code(kErrorStoppedOnLink);
    // Without following links, a file to truncate is opened as it is and emptied
    // only once it is known not to be a link: CREATE_ALWAYS would replace a link
    // with a new file first.
    DWORD disposition = options.no_follow ? OPEN_ALWAYS : CREATE_ALWAYS;
    if (mode == WriteMode::append)
        disposition = OPEN_ALWAYS;
    else if (mode == WriteMode::create_new)
        disposition = CREATE_NEW;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // Readers may look at a file while it is written (a log being followed);
    // nobody may write beside it or delete it from under its writer.
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ;
    // Except appenders beside appenders: a second start of the program opens its
    // log while the first still writes it. Append-only access (no FILE_WRITE_DATA)
    // puts every write at the end as it is then, so neither overwrites the other.
    if (mode == WriteMode::append) {
        access = GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
    HANDLE handle = ::CreateFileW(system_path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32::last_error();
    if (options.no_follow) {
        TRY(refuse_link(handle));
        if (mode == WriteMode::truncate && !::SetEndOfFile(handle)) {
            Error error = win32::last_error();
            ::CloseHandle(handle);
            return error;
        }
    }
    std::uint64_t size = 0;
    if (mode == WriteMode::append) {
        LARGE_INTEGER end{};
        if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END)) {
            Error error = win32::last_error();
            ::CloseHandle(handle);
            return error;
        }
        size = static_cast<std::uint64_t>(end.QuadPart);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<Win32WritableFile>(handle, std::move(system_path), size));
}

// A name that stays in its folder: one component, not the folder itself or its
// parent, and no stream (":") of another name.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::wstring system_path_in(const fs::path& folder, std::string_view name)
{
    std::wstring path = system_path_of(folder);
    if (!path.ends_with(L'\\'))
        path += L'\\';
    return path + win32::to_wide(name);
}

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> open_for_reading(std::string_view windows_path, OpenOptions options)
{
    return open_resolved_for_reading(fs::path(win32::to_wide(windows_path)), options);
}

Result<std::unique_ptr<WritableFile>> open_for_writing(std::string_view windows_path, WriteMode mode,
                                                       OpenOptions options)
{
    return open_system_path_for_writing(win32::to_system_path(windows_path), mode, options);
}

Result<std::unique_ptr<RandomAccessFile>> open_resolved_for_reading(const fs::path& host, OpenOptions options)
{
    // Readers share everything, so that a file being written, renamed or deleted
    // by another program can still be read, as Windows programs expect of each
    // other.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        ::CreateFileW(system_path_of(host).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32::last_error();
    if (options.no_follow)
        TRY(refuse_link(handle));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        Error error = win32::last_error();
        ::CloseHandle(handle);
        return error;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::CloseHandle(handle);
        return win32::error_from_code(kErrorDirectoryNotSupported);
    }
    std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return std::unique_ptr<RandomAccessFile>(std::make_unique<Win32RandomAccessFile>(handle, size));
}

Result<std::unique_ptr<WritableFile>> open_resolved_for_writing(const fs::path& host, WriteMode mode,
                                                                OpenOptions options)
{
    return open_system_path_for_writing(system_path_of(host), mode, options);
}

namespace {

struct FolderIdentity {
    DWORD volume_serial = 0;
    std::uint64_t file_index = 0;
};

// Which folder a path names now: the volume and the file index stay with a folder through
// renames and are never those of another folder while it exists (NTFS adds a sequence
// number to the index of a reused record). ERROR_DIRECTORY when the path names a file.
Result<FolderIdentity> folder_identity(const std::wstring& system_path)
{
    HANDLE handle =
        ::CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32::last_error();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        Error error = win32::last_error();
        ::CloseHandle(handle);
        return error;
    }
    ::CloseHandle(handle);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return win32::error_from_code(ERROR_DIRECTORY);
    return FolderIdentity{information.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace

Result<std::unique_ptr<Folder>> Folder::open(const fs::path& host_path)
{
    // Windows finds names in a folder by their whole path as fast as by a handle, so files
    // are named by their path. No handle is kept: it would keep a removed folder's name
    // "delete pending" for as long as the folder is cached. What folder it was is kept
    // instead, so that a new folder under its path is told apart.
    FolderIdentity identity = TRY(folder_identity(system_path_of(host_path)));
    return std::unique_ptr<Folder>(
        new Folder(Opened{.volume_serial = identity.volume_serial, .file_index = identity.file_index}, host_path));
}

Folder::Folder(Opened opened, fs::path host_path)
    : m_opened(opened)
    , m_host_path(std::move(host_path))
{
}

Folder::~Folder() = default;

Result<std::unique_ptr<WritableFile>> Folder::open_for_writing(std::string_view name, WriteMode mode,
                                                               OpenOptions options) const
{
    if (!is_plain_name(name))
        return win32::error_from_code(ERROR_INVALID_PARAMETER);
    // A folder removed since it was opened takes no new file, nor does another folder
    // that now has its path.
    auto now = folder_identity(system_path_of(m_host_path));
    if (now.is_error() || now.value().volume_serial != m_opened.volume_serial ||
        now.value().file_index != m_opened.file_index)
        return win32::error_from_code(ERROR_PATH_NOT_FOUND);
    return open_system_path_for_writing(system_path_in(m_host_path, name), mode, options);
}

Result<void> Folder::rename(std::string_view from, std::string_view to) const
{
    if (!is_plain_name(from) || !is_plain_name(to))
        return win32::error_from_code(ERROR_INVALID_PARAMETER);
    if (!::MoveFileExW(system_path_in(m_host_path, from).c_str(), system_path_in(m_host_path, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        return win32::last_error();
    return {};
}

Result<void> Folder::remove(std::string_view name) const
{
    if (!is_plain_name(name))
        return win32::error_from_code(ERROR_INVALID_PARAMETER);
    std::wstring path = system_path_in(m_host_path, name);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return win32::error_from_code(error);
    }
    // A junction is a folder to Windows: removing it removes the link, never its
    // contents.
    BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed) {
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return win32::error_from_code(error);
    }
    return {};
}

}  // namespace velk::platform
