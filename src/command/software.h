// command::software: the bodies of the catalogue, install and launch commands, adapting
// service::software_service to the command table. Log target
// "velk_lumora_lib::command::software".
//
// Each runs on a command worker thread, several at once; the services take the state locks
// (InstallConfig for the catalogue queries, InstallContext for the install session).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "command/command_table.h"
#include "models/app_config.h"
#include "models/install_config.h"
#include "models/install_context.h"
#include "models/online_install_software.h"
#include "utils/strict_json.h"

namespace velk::command::software {

// The offline package's selectable list; icons are image_address_prefix + the logo's path.
// Errors: the work folder's ("Work path not found").
Result<utils::json::OrderedJson> get_software_install_info(Guarded<models::InstallConfig>& config,
                                                           const std::string& language,
                                                           const std::string& image_address_prefix);
utils::json::OrderedJson get_softwares_install_status(const std::vector<std::int32_t>& ids);
utils::json::OrderedJson get_online_need_install_softwares(Guarded<models::InstallConfig>& config);
utils::json::OrderedJson get_online_name_conf(Guarded<models::InstallConfig>& config);
utils::json::OrderedJson get_identity(Guarded<models::InstallConfig>& config);
utils::json::OrderedJson is_json_conf(Guarded<models::InstallConfig>& config);
utils::json::OrderedJson is_online(Guarded<models::InstallConfig>& config);

// Remembers the folder in the install context and in config.json (a failed save is only
// logged). Takes the InstallContext lock, then the AppConfig lock.
void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path);

// Starts an install session whose events leave through the environment's sink. Errors:
// "Path invalid", "Work path not found" (offline); "安装路径不可用" (online).
Result<void> start_install(Guarded<models::InstallContext>& context, Guarded<models::InstallConfig>& config,
                           CommandEnvironment& environment, const std::vector<std::int32_t>& install_ids,
                           const std::string& language);
Result<void> start_install_online(Guarded<models::InstallContext>& context, CommandEnvironment& environment,
                                  const std::vector<models::OnlineInstallSoftware>& softwares,
                                  const std::string& language);

// The "onilneSoftwares" argument: an array of objects (or of five-value arrays).
Result<std::vector<models::OnlineInstallSoftware>> decode_online_softwares(const utils::json::Json& value);

utils::json::OrderedJson get_install_items(Guarded<models::InstallContext>& context);

// Errors: "BACKEND.NO_JOB_DESK", "BACKEND.MISSING_REGISTRY", the process-start text.
Result<void> start_software(std::int32_t identity, const std::string& token);
// Errors: "BACKEND.START_NOT_SUPPORT", "BACKEND.MISSING_REGISTRY", the process-start text.
Result<void> start_software_by_id(std::int32_t id);

}  // namespace velk::command::software
