// Starting an installed application of the family from the installer: by product id, or
// the main application that fits the user's identity with the session token. Part of
// service::software_service; log target "velk_lumora_lib::service::software_service".
//
// Where an application lies is read from the "PATH" and "APP" values its own installer
// wrote under its key of the product registry table. Started applications are detached:
// never waited for, and they outlive the installer. Stateless; any thread may call, and
// concurrent calls are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "utils/registry.h"

namespace velk::service::software_service {

// The laboratory and the clinic application.
inline constexpr std::int32_t kLaboratoryId = 221;
inline constexpr std::int32_t kClinicId = 191;

// Starts PATH joined with APP (an absolute APP stands alone) with `argument` as its only
// argument, or none. Errors: "BACKEND.MISSING_REGISTRY" when the key, PATH or APP cannot
// be read as text (the registry reader logs why); the system's text when the process
// cannot be started.
Result<void> launch_software(const utils::registry::SoftwareRegistry& row, const std::optional<std::string>& argument);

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
