// The core's start, shared by the product window and the harness: the fatal-error handler,
// then logging, then (from the shell's setup step) the run's state; and the product's whole
// start around its window, the same for every window it has. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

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
void start_core(const log::Clock& clock = [] { return std::chrono::system_clock::now(); });

// The setup step's state part: mode, InstallConfig, InstallContext, AppConfig. A failure
// is fatal (the caller stops with its text).
Result<void> setup_state(StateRegistry& registry);

class ProductWindow;

// Makes the product's window, hidden, once this start is the running instance. It may end the
// process itself (through end_process or stop) when no window can be had.
using OpenProductWindow = std::function<std::unique_ptr<ProductWindow>()>;

// The product's whole life around its window: start_core, the single-instance guard (a later
// start hands over to the running one, which asks its window for the focus, and ends with 0),
// the Windows side's preparation in the background, open_window, the setup step, the core and
// the bridge on the window, its loop; then ends the process with 0. image_address_prefix is
// where the window serves the logos.
// REQUIRES: main thread; once.
[[noreturn]] void run_product(std::string_view image_address_prefix, const OpenProductWindow& open_window);

// Ends the process with code without running destructors: install sessions run on detached
// threads that may still be working (their installers have been ended with the window). The
// log is flushed and closed first.
[[noreturn]] void end_process(int code);

}  // namespace velk::app
