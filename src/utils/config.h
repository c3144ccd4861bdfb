// What this run installs: the work folder, the ids in the installer's file name, and the
// offline package description install.json. Log target "velk_lumora_lib::utils".
// Any thread may call these; they read the file system and the executable's path only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "models/install_config.h"
#include "models/software.h"

namespace velk::utils {

// The folder of the running installer executable (Windows form).
// Errors: the system's text when the executable's path is unknown; "Work path not found"
// when that path has no parent.
Result<std::string> resolve_work_folder();

// The number that follows `letter` in text, where the letter stands at the start or after
// a non-letter and the digits are followed by a non-letter or the end. The first such
// place decides; nullopt when there is none or its number does not fit 32 bits.
std::optional<std::int32_t> find_id_in_name(std::string_view text, char letter);

// The ids of an installer file name ("Setup@p221_r35.exe"): nullopt when the name has no
// "@" or carries neither a product nor a solution id.
std::optional<models::NameConf> parse_name_conf(std::string_view file_name);

// Parses install.json text. Errors carry the reader's text.
Result<models::JsonConf> parse_json_conf(std::string_view text);

// True when some package is a web address (begins with "http"), which makes a json-conf
// start online.
bool has_web_packages(const models::JsonConf& conf);

// Decides the mode and builds InstallConfig: from the executable's file name when it
// carries ids, otherwise from install.json in the work folder (config\install.json first).
// Writes the start-up records. Errors: the work folder's, "Missing install.json.", the
// system's read error or the reader's parse error; each one is fatal to the start.
Result<models::InstallConfig> load_install_config();

}  // namespace velk::utils
