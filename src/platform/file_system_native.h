// What each implementation of file_system answers from the system itself, beneath the parts
// that every platform shares (reading, writing and replacing whole files). Any thread may
// call.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"

namespace velk::platform::file_system {

// The error of replacing the file at windows_path when the system marks it as one that is
// not to be written (read-only), whoever asks; nullopt when it may be replaced or is missing.
std::optional<Error> refuses_replacement(std::string_view windows_path);

}  // namespace velk::platform::file_system
