// InstallSession: how the newest install session of this process stands, as the page reads
// it when it opens (it may open after the session has already ended). A plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/install_item.h"

namespace velk::models {

enum class SessionState {
    Idle,  // no session has run in this process
    Running,
    Done,
    Failed,
};

struct InstallSession {
    SessionState state = SessionState::Idle;
    // Running: the items as they are now; Done and Failed: as the session left them.
    std::vector<InstallItem> items;
    // Failed: the failure's display text, as the "install_error" event carried it.
    std::optional<std::string> error;

    bool operator==(const InstallSession&) const = default;
};

}  // namespace velk::models
