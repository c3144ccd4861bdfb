// The per-user settings file config.json and the start-up sequence that registers the
// run's three state objects. Log target "velk_lumora_lib::utils::setup".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/state_registry.h"
#include "models/app_config.h"
#include "models/install_context.h"

namespace velk::utils::setup {

// The config folder: VELKLumora in the roaming application-data folder ("./" when that is
// unknown), created with its parents on every call. A folder that cannot be created stops
// the calling thread. Windows form.
std::string config_folder();
std::string config_file_path();

// The file's exact bytes: two-blank indent, "language" then "path", null for no path, no
// line break after the closing brace.
std::string serialize_app_config(const models::AppConfig& config);

// Parses config.json text: "language" is required, "path" may be absent or null, other
// keys are ignored; a byte-order mark or a duplicate key is an error.
Result<models::AppConfig> parse_app_config(std::string_view text);

// "zh" when the tag begins with "zh", otherwise "en" (also when there is no tag).
std::string default_language(const Result<std::string>& system_language_tag);

// Reads config.json; a missing or invalid file is replaced by the defaults (written back,
// a failed write ignored). An invalid or unreadable file is first renamed to
// config.json.bad (replacing an older one). Never fails.
models::AppConfig load_app_config();

// Writes config.json as one step (a temporary file beside it, synced, then renamed over
// it): after a failure the previous file is whole. A read-only config.json is kept and the
// save fails with the system's "Permission denied" text. REQUIRES: the caller holds the
// AppConfig lock.
Result<void> save_app_config(const models::AppConfig& config);

// Registers InstallConfig, InstallContext and AppConfig, in this order. An error (the
// install configuration's) is fatal to the start.
Result<void> run_startup_sequence(StateRegistry& registry);

// Remembers the folder in the install context and in config.json; a failed save is only
// logged. Takes the InstallContext lock, then the AppConfig lock.
void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path);

// Switches the language between "zh" and anything else ("zh" <- other, "en" <- "zh"),
// saves, and answers the new language; the error of a failed save (the switch stays).
// REQUIRES: the caller holds the AppConfig lock (it also sends the event under it).
Result<std::string> switch_language(models::AppConfig& config);

}  // namespace velk::utils::setup
