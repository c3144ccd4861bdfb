// Stand-ins for what a shell hands the command table: an event sink that records, a window
// access that records, and a state registry prepared as the setup step leaves it.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/state_registry.h"
#include "command/command_table.h"
#include "command/event_sink.h"
#include "models/app_config.h"
#include "models/install_config.h"
#include "models/install_context.h"

namespace velk::testing {

class RecordingSink final : public command::EventSink {
public:
    void emit(std::string_view name, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

class RecordingWindows final : public command::WindowAccess {
public:
    bool open_devtools(std::string_view label) override
    {
        std::lock_guard lock(m_mutex);
        m_devtools_requests.emplace_back(label);
        return label == "main";
    }
    std::vector<std::string> devtools_requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_devtools_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_devtools_requests;
};

// Makes a file read-only (no write permission for anyone; an empty one when it is missing),
// which the settings honour for every user, root included.
inline void make_unwritable(const std::filesystem::path& file)
{
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream{file};
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

}  // namespace velk::testing
