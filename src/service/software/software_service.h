// service::software_service: the product registry table (which registry key marks each
// product of the family as installed), the installed test by product id, the catalogue the
// selection pages show, the start of an install session, and the start of an installed
// application. Log target "velk_lumora_lib::service::software_service".
//
// Every function is stateless and may run on any thread, several at once. The functions
// that take InstallConfig hold its lock for their whole body (get_software_install_info
// also while it probes the registry). Arguments come in one order: the state objects
// (InstallConfig, then InstallContext), the session's events, the call's own values, then
// the seams that tests replace. Results are typed; the command layer gives them their JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "models/install_config.h"
#include "models/install_context.h"
#include "models/install_item.h"
#include "models/install_session.h"
#include "models/online_install_software.h"
#include "models/software.h"
#include "service/task/task_service.h"
#include "utils/registry.h"

namespace velk::service::software_service {

using utils::registry::SoftwareRegistry;

// The product registry table: a JSON array of rows with the members id, productType,
// productName, registryRoot, registryPath, registryName and version.
extern const std::string_view kSoftwareRegistryTable;

// Parses a table text strictly: every member required, no other member, integers within
// 32 bits. Errors: the reader's text ("missing field `version`", ...).
Result<std::vector<SoftwareRegistry>> parse_software_registry_table(std::string_view table_text);

// The first row with this id (the table is parsed anew on every call), nullopt when no
// row has it. Errors: the table's parse error. `table_text` is for tests.
Result<std::optional<SoftwareRegistry>> find_software_registry(std::int32_t id,
                                                               std::string_view table_text = kSoftwareRegistryTable);

// Whether the product's installer left its key: the row's installed test, with the log
// lines "installed: <id>" + "info: <row>" or "not install: <id>" + "not info: <row>" (info),
// "No software registry: <id>" (warn) or "Get software registry error, id: <id>, err: <text>"
// (error). False whenever the answer is not a clear yes.
bool is_software_installed(std::int32_t id, std::string_view table_text = kSoftwareRegistryTable);

// The address under which the page loads a logo: image_address_prefix (the shell's
// address of the "app-images" scheme, ending in "/") followed by the Windows-form path of
// relative_path joined to folder; text that is not valid UTF-8 becomes U+FFFD.
std::string image_address(std::string_view image_address_prefix, std::string_view folder,
                          std::string_view relative_path);

// The laboratory and the clinic application.
inline constexpr std::int32_t kLaboratoryId = 221;
inline constexpr std::int32_t kClinicId = 191;

// ---- The catalogue

// labelType of an entry: whether its product's installer left its key.
inline constexpr int kLabelInstalled = 1;
inline constexpr int kLabelNotInstalled = 2;

// One entry of the offline package as the selection page shows it.
struct InstallInfo {
    std::int32_t id = 0;
    int label_type = kLabelNotInstalled;
    bool selected = false;
    std::string name;
    std::string desc;  // the introduction in the asked language, or empty
    std::string version;
    std::string icon;  // image_address of the logo
    bool disabled = false;
};

// The offline package's entries, main applications first, then within each group the ones
// not installed before the installed ones. A main application that is missing is selected
// and disabled; any other missing one is selected. Errors: the work folder's ("Work path not
// found").
Result<std::vector<InstallInfo>> get_software_install_info(Guarded<models::InstallConfig>& install_config,
                                                           std::string_view language,
                                                           std::string_view image_address_prefix);

struct InstallStatus {
    std::int32_t id = 0;
    bool installed = false;
};

// One answer per id asked, in the order asked (a repeated id is tested again).
std::vector<InstallStatus> get_softwares_install_status(std::span<const std::int32_t> ids);

// The packages of the configuration, in package order.
std::vector<models::Software> get_online_need_install_softwares(Guarded<models::InstallConfig>& install_config);

// The configuration's online names.
struct NameConf {
    std::optional<std::int32_t> product_id;
    std::optional<std::int32_t> release_id;
    std::optional<std::int32_t> solution_id;
};
NameConf get_online_name_conf(Guarded<models::InstallConfig>& install_config);

// The user's identity: kLaboratoryIdentity when the package lists the laboratory
// application (or, without a list, names it as product), else kClinicIdentity.
inline constexpr std::int32_t kLaboratoryIdentity = 1;
inline constexpr std::int32_t kClinicIdentity = 2;
std::int32_t get_identity(Guarded<models::InstallConfig>& install_config);

// Whether the offline package lists any software.
bool is_json_conf(Guarded<models::InstallConfig>& install_config);

// The mode decided at start-up.
bool is_online(Guarded<models::InstallConfig>& install_config);

// ---- The install session
//
// Commands may run on several worker threads at once. A start claims the session in the
// same hold of the InstallContext lock that tests for a running one, so of two starts
// that overlap exactly one starts a session; the other only logs "Already installing.".

// Offline start: installs the install.json entries whose id is in install_ids, in
// install.json order, each entry once. Returns when the session thread has started, or at
// once when a session is already running (logged, not an error). Errors, with the context
// unchanged and no thread started: "Path invalid" when the install path is not set or
// cannot be created; the work folder's error ("Work path not found"). Item logos are
// image_address_prefix followed by the logo's path in the work folder.
// context, events and steps must outlive the session thread.
Result<void> start_install(Guarded<models::InstallConfig>& config, Guarded<models::InstallContext>& context,
                           task_service::SessionEvents& events, const std::vector<std::int32_t>& install_ids,
                           const std::string& language, std::string_view image_address_prefix,
                           file_service::PackageSteps& steps = file_service::package_steps());

// Online start: installs softwares in the given order, without filtering. Same contract;
// the only error is "安装路径不可用" when the install path is not set or cannot be created.
Result<void> start_install_online(Guarded<models::InstallContext>& context, task_service::SessionEvents& events,
                                  const std::vector<models::OnlineInstallSoftware>& softwares,
                                  const std::string& language,
                                  file_service::PackageSteps& steps = file_service::package_steps());

// The current progress items (empty when no session has run, and after a successful one).
std::vector<models::InstallItem> get_install_items(Guarded<models::InstallContext>& context);

// The newest session of this process: Idle before any; Running with the current items; Done
// with the items it ended with; Failed with its items as they were and the failure text. The
// outcome stays until the next session starts. Read in one hold of the lock, so it agrees
// with the events: a session that has ended here has sent its last event.
models::InstallSession get_install_session(Guarded<models::InstallContext>& context);

// Whether closing the window now would abandon work: true from the moment a start command
// claims the session (while it validates, too) until the session is done or has failed.
bool session_running(Guarded<models::InstallContext>& context);

// ---- Starting an installed application
//
// Where an application lies is read from the "PATH" and "APP" values its own installer
// wrote under its key of the product registry table. Started applications are detached:
// never waited for, and they outlive the installer.

// Starts PATH joined with APP (an absolute APP stands alone) with `argument` as its only
// argument, or none. Errors: "BACKEND.MISSING_REGISTRY" when the key, PATH or APP cannot
// be read as text (the registry reader logs why); the system's text when the process
// cannot be started.
Result<void> launch_software(const SoftwareRegistry& row, const std::optional<std::string>& argument);

// Starts the product of this id without arguments; whether it is installed is not tested
// first. Errors: the table's parse error; "BACKEND.START_NOT_SUPPORT" for an id that the
// table lacks (no registry access); launch_software's errors.
Result<void> start_software_by_id(std::int32_t id);

// Starts the laboratory application for identity 1, otherwise the clinic application,
// with the single argument "/token=<token>"; when that one is not installed, the other
// one (without an installed test). Writes "start software, identity: ", "first: ..,
// second: .." and "start: " records. Errors: "BACKEND.NO_JOB_DESK" when the fallback has
// no table row; the table's parse error; launch_software's errors.
Result<void> start_software(std::int32_t identity, const std::string& token);

}  // namespace velk::service::software_service
