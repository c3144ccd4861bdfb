// Entry names as paths below a destination folder. A name that is absolute, carries a drive
// letter, contains a NUL byte or climbs out of the destination with ".." parts ("/" and "\"
// both separate parts) could make an extraction write outside its folder; such names are
// refused. Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::zip {

// Success when name stays inside the folder it is joined to. Fails with
// "invalid Zip archive: unsafe entry name \"<name>\"".
Result<void> check_entry_name(std::string_view name);

// The relative path a checked name stands for, in Windows form: parts joined by "\", empty
// and "." parts dropped, ".." parts applied ("a/./b/../c.txt" is "a\c.txt"). Writing to this
// path instead of the name keeps the system from resolving ".." through whatever the folder
// before it is on disk. Empty when the name names the folder itself ("./", "a/..").
// REQUIRES: check_entry_name(name) succeeded.
std::string normalized_entry_path(std::string_view name);

}  // namespace velk::zip
