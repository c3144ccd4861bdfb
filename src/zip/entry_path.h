// Entry names as paths below a destination folder. A name that is absolute, carries a drive
// letter, contains a NUL byte or climbs out of the destination with ".." parts ("/" and "\"
// both separate parts) could make an extraction write outside its folder; such names are
// refused. Pure functions; any thread may call them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace velk::zip {

// Success when name stays inside the folder it is joined to. Fails with
// "invalid Zip archive: unsafe entry name \"<name>\"".
Result<void> check_entry_name(std::string_view name);

// The host path of a checked entry name below host_folder: both separators become "/".
// REQUIRES: check_entry_name(name) succeeded.
std::filesystem::path host_entry_path(const std::filesystem::path& host_folder, std::string_view name);

}  // namespace velk::zip
