// The tests' seam of system_info: where the known-folder service's answer comes from. Tests
// only; the product never calls it. Any thread may call.
#pragma once

#include <optional>
#include <string>

namespace velk::platform::system_info {

// Makes roaming_app_data_known_folder() answer this Windows-form folder from now on; nullopt
// asks the system again. Windows has no way to point its known-folder service elsewhere for
// one process (the folder is the user's, set in the user's profile), so a test that must not
// write into the user's own folder names its own here.
void set_roaming_app_data_known_folder_override(std::optional<std::string> windows_path);

}  // namespace velk::platform::system_info
