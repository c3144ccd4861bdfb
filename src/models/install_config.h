// InstallConfig: what this run installs. Built once during start-up, never changed after;
// held behind its own mutex in the state registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/software.h"

namespace velk::models {

struct InstallConfig {
    std::string package_version;
    std::vector<Software> softwares;  // install.json order
    std::optional<std::int32_t> product_id;
    std::optional<std::int32_t> release_id;
    std::optional<std::int32_t> solution_id;
    bool online = false;
};

}  // namespace velk::models
