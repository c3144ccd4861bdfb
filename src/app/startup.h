// The core's start, shared by the product window and the harness: the fatal-error handler,
// then logging, then (from the shell's setup step) the run's state. Main thread only.
#pragma once

#include "base/result.h"
#include "base/state_registry.h"
#include "utils/daily_roller_sink.h"

namespace velk::app {

// Log folder text: APPDATA\VELKLumora\log with every "\" turned into "/". An error when
// the application-data folder is unknown.
Result<std::string> log_folder_text();

// Start-up steps 1 and 2: installs the fatal-error handler, then logging from the built-in
// configuration, which also takes the platform layer's notices. Any failure stops the process (before logging exists, only the error box
// is shown and no folder is created).
void start_core(log::Clock clock = [] { return std::chrono::system_clock::now(); });

// The setup step's state part: mode, InstallConfig, InstallContext, AppConfig. A failure
// is fatal (the caller stops with its text).
Result<void> setup_state(StateRegistry& registry);

}  // namespace velk::app
