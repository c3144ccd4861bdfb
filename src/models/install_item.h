// InstallItem: the progress row of one application in an install session, as the page
// receives it. A plain value; copies travel in events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velk::models {

struct InstallItem {
    std::int32_t id = 0;
    std::string logo;
    std::string name;
    std::string tips = "BACKEND.WAIT_INSTALL";  // translation key of the current step
    std::optional<std::uint32_t> progress;  // percentage of the current step, if it has one
    bool is_ok = false;
    bool running = false;

    bool operator==(const InstallItem&) const = default;
};

}  // namespace velk::models
