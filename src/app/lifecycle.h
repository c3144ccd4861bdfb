// The shell-independent handlers of the process's life: the setup step that the shell runs
// once its window exists, and the handler of the window's destruction.
// Log target "velk_lumora_lib" (the shell's own records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell.h"
#include "base/state_registry.h"

namespace velk::app {

// The setup step, called once on the main thread before any command can run: registers
// the run's state (mode, InstallConfig, InstallContext, AppConfig), then shows the window
// "main". Every failure stops the process: the state's error as the setup failure,
// "Create main window failed" without the window, "Show main window failed" with the
// shell's error when showing fails.
void run_setup_step(StateRegistry& state, Shell& shell);

// "[1, 2]": the ids in list form, as the "Clean pids: " record shows them.
std::string id_list_text(const std::vector<std::uint32_t>& ids);

// Called once when the main window has been destroyed: writes "Destroy...", then
// "Clean pids: " with the installer processes still running, ends each of them with every
// program it started ("Ended pid: <id>", or an error record), then "Destroyed". Takes the
// InstallContext lock only to mark the installers ended (an installer whose start is under
// way is ended by its runner) and copy the ids.
void handle_window_destroyed(StateRegistry& state);

}  // namespace velk::app
