// What the core asks of the operating system about itself and its user: its own
// executable, the roaming application-data folder, the preferred language, the host name.
// Paths come back in Windows form (see windows_path.h). Any thread may call.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace velk::platform::system_info {

// The running executable's full path in Windows form. The harness may replace it (see
// set_executable_path_override) so tests can give the core any name and work folder.
Result<std::string> executable_path();

// Makes executable_path() answer this Windows-form path from now on (harness only).
void set_executable_path_override(std::optional<std::string> windows_path);

// The folder that the environment variable APPDATA names (the log folder's base). On Linux:
// $XDG_CONFIG_HOME, else $HOME/.config, in Windows form. An error when it is not set or not
// valid text.
Result<std::string> roaming_app_data();

// The user's roaming application-data folder as the system's known-folder service reports it
// (Windows: SHGetKnownFolderPath of FOLDERID_RoamingAppData; Linux: as roaming_app_data).
// Errors: the system's text when the service cannot tell.
Result<std::string> roaming_app_data_known_folder();

// The first preferred language as a BCP-47 tag. Windows: the first of the user's preferred UI
// languages (GetUserPreferredUILanguages), as the system spells it. Linux: LANGUAGE (first
// entry), else LC_ALL, LC_MESSAGES, LANG ("zh_TW.UTF-8" -> "zh-TW", "C" and "POSIX" -> "en-US").
Result<std::string> system_language_tag();

// Turns one locale name into a BCP-47 tag; nullopt when it holds no language.
std::optional<std::string> locale_to_language_tag(std::string_view locale);

// COMPUTERNAME when set (and valid text); on Linux else the kernel's host name. nullopt when
// none is available.
std::optional<std::string> host_name();

}  // namespace velk::platform::system_info
