// service::software_service: the product registry table (which registry key marks each
// product of the family as installed), the installed test by product id, and the bodies
// of the catalogue commands. Log target "velk_lumora_lib::service::software_service".
//
// Every function is stateless and may run on any thread, several at once. The functions
// that take InstallConfig hold its lock for their whole body (get_software_install_info
// also while it probes the registry); nothing else is locked. Results are JSON values
// that the command layer only serialises (compact, members in the order built here).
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
#include "utils/registry.h"
#include "utils/strict_json.h"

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

// get_software_install_info: the offline package's entries as the selection page shows
// them ({id, labelType, selected, name, desc, version, icon, disabled}), main applications
// first, then within each group the ones not installed before the installed ones.
// Errors: the work folder's ("Work path not found").
Result<utils::json::OrderedJson> get_software_install_info(Guarded<models::InstallConfig>& install_config,
                                                           std::string_view language,
                                                           std::string_view image_address_prefix);

// get_softwares_install_status: {"<id>": installed, ...}, one member per distinct id.
utils::json::OrderedJson get_softwares_install_status(std::span<const std::int32_t> ids);

// get_online_need_install_softwares: [{id, version, package}, ...] in package order.
utils::json::OrderedJson get_online_need_install_softwares(Guarded<models::InstallConfig>& install_config);

// get_online_name_conf: {productId, releaseId, solutionId}, each a number or null.
utils::json::OrderedJson get_online_name_conf(Guarded<models::InstallConfig>& install_config);

// get_identity: 1 (laboratory) or 2 (clinic).
utils::json::OrderedJson get_identity(Guarded<models::InstallConfig>& install_config);

// is_json_conf: whether the offline package lists any software.
utils::json::OrderedJson is_json_conf(Guarded<models::InstallConfig>& install_config);

// is_online: the mode decided at start-up.
utils::json::OrderedJson is_online(Guarded<models::InstallConfig>& install_config);

}  // namespace velk::service::software_service
