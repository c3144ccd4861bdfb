// The install commands of service::software_service: starting an offline or an online
// install session, and the session's progress items. Log target
// "velk_lumora_lib::service::software_service".
//
// Commands may run on several worker threads at once. A start claims the session in the
// same hold of the InstallContext lock that tests for a running one, so of two starts
// that overlap exactly one starts a session; the other only logs "Already installing.".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "models/install_config.h"
#include "models/install_context.h"
#include "models/install_item.h"
#include "models/online_install_software.h"
#include "service/event_sink.h"
#include "service/package_steps.h"
#include "utils/strict_json.h"

namespace velk::service::software_service {

// Offline start: installs the install.json entries whose id is in install_ids, in
// install.json order, each entry once. Returns when the session thread has started, or at
// once when a session is already running (logged, not an error). Errors, with the context
// unchanged and no thread started: "Path invalid" when the install path is not set or
// cannot be created; the work folder's error ("Work path not found"). Item logos are
// image_address_prefix followed by the logo's path in the work folder.
// context, sink and steps must outlive the session thread.
Result<void> start_install(Guarded<models::InstallConfig>& config, Guarded<models::InstallContext>& context,
                           EventSink& sink, const std::vector<std::int32_t>& install_ids, const std::string& language,
                           std::string_view image_address_prefix,
                           task_service::PackageSteps& steps = task_service::file_service_steps());

// Online start: installs softwares in the given order, without filtering. Same contract;
// the only error is "安装路径不可用" when the install path is not set or cannot be created.
Result<void> start_install_online(Guarded<models::InstallContext>& context, EventSink& sink,
                                  const std::vector<models::OnlineInstallSoftware>& softwares,
                                  const std::string& language,
                                  task_service::PackageSteps& steps = task_service::file_service_steps());

// The current progress items (empty when no session has run, and after a successful one).
std::vector<models::InstallItem> get_install_items(Guarded<models::InstallContext>& context);

// Decodes one element of "onilneSoftwares": an object whose keys are all optional (absent
// text is empty, an absent id 0; other keys such as "isMust" are ignored), or an array of
// exactly five values: id, logo, name, version, package. Errors: the reader's text for a
// wrongly typed value or an array of another length.
Result<models::OnlineInstallSoftware> parse_online_install_software(const utils::json::Json& value);
Result<std::vector<models::OnlineInstallSoftware>> parse_online_install_softwares(const utils::json::Json& value);

}  // namespace velk::service::software_service
