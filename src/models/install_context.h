// InstallContext: the moving parts of the install session. Starts empty; held behind its
// own mutex in the state registry and driven by the session thread and the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/install_item.h"

namespace velk::models {

struct InstallContext {
    std::vector<std::int32_t> session_ids;
    std::vector<InstallItem> items;  // session order
    std::vector<std::uint32_t> running_installer_ids;  // process ids not yet waited for
    std::optional<std::string> install_path;  // Windows form, as the user chose it
    bool installing = false;
};

}  // namespace velk::models
