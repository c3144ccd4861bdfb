// command::software: the bodies of the catalogue, install and launch commands, adapting the
// services to the command table. Log target "velk_lumora_lib::command::software".
//
// Each runs on a command worker thread; the state locks are taken by the services.
#pragma once

#include <string>

#include "base/guarded.h"
#include "models/app_config.h"
#include "models/install_context.h"

namespace velk::command::software {

// Remembers the folder in the install context and in config.json (a failed save is only
// logged). Takes the InstallContext lock, then the AppConfig lock.
void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path);

}  // namespace velk::command::software
