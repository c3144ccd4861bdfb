// InstallContext: the moving parts of the install session. Starts empty; held behind its
// own mutex in the state registry and driven by the session thread and the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/install_item.h"
#include "models/install_session.h"

namespace velk::models {

struct InstallContext {
    std::vector<std::int32_t> session_ids;
    std::vector<InstallItem> items;  // session order
    std::vector<std::uint32_t> running_installer_ids;  // process ids not yet waited for
    std::optional<std::string> install_path;  // Windows form, as the user chose it
    // Set while a start command validates and while a session runs; a failed session keeps
    // it, so no second session starts in this process.
    bool installing = false;

    // The outcome of the newest session, kept until the next session starts: a page that
    // opens after the session ended still finds its items and how it ended.
    SessionState session_state = SessionState::Idle;
    std::vector<InstallItem> finished_items;  // Done: the items at the end (items is emptied)
    std::optional<std::string> failure;  // Failed: the failure's display text

    // Set once the window has gone: the running installers are being ended, and an installer
    // whose start is under way is ended as soon as it has started.
    bool installers_ended = false;
};

}  // namespace velk::models
