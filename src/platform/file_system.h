// File operations on Windows-form paths, mapped to the host through the current Wine
// prefix with its path rules (see WinePrefix::resolve: unmapped drives refused, names found
// case-insensitively). Every failure is an Error with the system's display text. Any
// thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::platform::file_system {

// The host path of a Windows-form path under the prefix that WINEPREFIX names now.
std::filesystem::path to_host(std::string_view windows_path);
// The Windows-form text of a host path under that prefix.
std::string to_windows(const std::filesystem::path& host_path);

bool exists(std::string_view windows_path);
bool is_file(std::string_view windows_path);
bool is_directory(std::string_view windows_path);

Result<std::string> read_file(std::string_view windows_path);
// Creates or truncates the file and writes contents.
Result<void> write_file(std::string_view windows_path, std::string_view contents);
// Replaces the file with contents as one step: they are written and synced to
// windows_path + ".tmp", which then is renamed over the file. Whatever has that temporary
// name is removed first (a symbolic link itself, never its target) and the temporary file is
// created exclusively, so nothing outside is ever written. A file whose owner may not write
// it (read-only) is not replaced: EACCES, for every user. On failure the old file is
// untouched and the temporary file removed.
Result<void> replace_file(std::string_view windows_path, std::string_view contents);
// Creates the folder and every missing parent; an existing folder is success.
Result<void> create_directories(std::string_view windows_path);
Result<std::uint64_t> file_size(std::string_view windows_path);
// The bytes free for this user on the disk that holds the path, or that would hold it: a
// path that does not exist yet is measured at its nearest existing folder. nullopt when the
// system cannot tell (an unmapped drive, no folder of it exists).
std::optional<std::uint64_t> available_space(std::string_view windows_path);
// The error of a disk that is full, in the system's words.
Error disk_full_error();
// Renames over an existing file.
Result<void> rename(std::string_view from_windows_path, std::string_view to_windows_path);
// Deletes a file (not a folder).
Result<void> remove_file(std::string_view windows_path);

}  // namespace velk::platform::file_system
