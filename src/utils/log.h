// The core's logging: records with a level, a target (the writing module's path) and a
// message, written to the sinks that the installed configuration names.
//
// Until a configuration is installed nothing is written. Any thread may log; install and
// reset are meant for start-up and tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace velk::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

void write(Level level, std::string_view target, std::string_view message);

// A module's handle for writing records under its own target, e.g.
// "velk_lumora_lib::utils::setup".
class Target {
public:
    constexpr explicit Target(std::string_view name)
        : m_name(name)
    {
    }
    constexpr std::string_view name() const { return m_name; }

    template<typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Error, m_name, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Warn, m_name, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Info, m_name, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const
    {
        write(Level::Debug, m_name, fmt::format(format, std::forward<Args>(args)...));
    }

private:
    std::string_view m_name;
};

// Replaces the process's sinks and root level. Records above root_level are dropped.
void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, Level root_level);

// Drops every sink: nothing is written until the next install().
void reset();

bool is_installed();

}  // namespace velk::log
