// AppConfig: the per-user settings of config.json. Held behind its own mutex in the state
// registry; every change is written back to the file under that lock.
#pragma once

#include <optional>
#include <string>

namespace velk::models {

struct AppConfig {
    std::string language;  // "zh" or "en" as written by the core; others kept as read
    std::optional<std::string> path;  // the last installation folder, Windows form

    bool operator==(const AppConfig&) const = default;
};

}  // namespace velk::models
