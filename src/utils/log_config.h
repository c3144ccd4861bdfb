// The built-in log configuration (a YAML text with "{LOG_PATH}" standing for the log
// folder), its parsed form, and its installation as the process's sinks.
// Called once at start-up, from the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "utils/daily_roller_sink.h"
#include "utils/log.h"

namespace velk::log {

// The configuration as compiled into the core.
std::string_view builtin_configuration();

struct AppenderConfig {
    std::string name;
    std::string kind;  // "console" or "rolling_file"
    std::string path;  // rolling_file: the live file
    std::string pattern;  // encoder pattern; empty = the output's default form
    std::string roller_pattern;
    int roller_base = 1;
    int roller_count = 7;
};

struct LogConfiguration {
    std::vector<AppenderConfig> appenders;
    Level root_level = Level::Info;
    std::vector<std::string> root_appenders;
};

// Parses the YAML text; an error names what is missing or wrong.
Result<LogConfiguration> parse_configuration(std::string_view yaml);

// Turns a pattern such as "{d(%Y-%m-%d %H:%M:%S)} {l} {t} - {m}{n}" into a formatter.
// An error for a placeholder it does not know.
Result<std::unique_ptr<spdlog::formatter>> make_formatter(std::string_view pattern);

// Builds the sinks of the root appenders and installs them. Paths in the configuration are
// Windows-form text (either separator); clock drives the daily roll.
Result<void> install_configuration(const LogConfiguration& configuration, const Clock& clock);

}  // namespace velk::log
