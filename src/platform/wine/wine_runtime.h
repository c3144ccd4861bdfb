// What the Linux host offers for running Windows programs: the `wine` command, whether
// 32-bit Windows code can run, the machine type of a Windows program, whether a wineserver
// runs for a prefix, and the making of a prefix on first use and again when a creation of
// ours did not finish. Any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace velk::platform::wine_runtime {

// The file that `wine` names on PATH; nullopt when wine is not installed.
std::optional<std::filesystem::path> find_wine();

// The machine field of a PE file's header (0x14c x86, 0x8664 x64, 0xaa64 ARM64); nullopt
// when the file is not a PE image ("MZ", e_lfanew, "PE\0\0").
std::optional<std::uint16_t> pe_machine(const std::filesystem::path& host_path);

inline constexpr std::uint16_t kMachineI386 = 0x14c;

// True when a 32-bit Wine loader is installed, so that 32-bit Windows programs can run.
bool can_run_32bit();

// True when a wineserver runs for the prefix now (it holds the lock of its server folder).
// Its registry may then be newer than the prefix's hive files.
bool wineserver_running(const std::filesystem::path& prefix_root);

// True when the prefix is ready for Windows programs (see wine_prefix_state.h).
bool prefix_ready(const std::filesystem::path& prefix_root);

// True when make_ready has a prefix to make (seconds to a minute): none yet, or one of ours
// that is half-made or damaged.
bool needs_making(const std::filesystem::path& prefix_root);

// What make_ready is about to do, told before it starts.
using PrefixMaking = process::PrefixMaking;

// Makes the prefix ready for Windows programs unless it is (on_making is told first):
// - none yet: `wine wineboot -i` makes it (create_prefix);
// - ours, half-made: what its creation wrote (drive_c/windows, the hive files, the update
//   stamp) is removed, nothing else, and it is made anew;
// - ours, made and damaged since: it is updated over what it holds (update_prefix), a
//   system.reg that Wine cannot read kept beside it as system.reg.damaged.
// A prefix of the user's is never changed here. One making or update at a time per process;
// a caller that waited finds the prefix made. Errors: a broken prefix of the user's:
// wine_prefix_state::foreign_prefix_error; "The Wine prefix <root> is still in use by Wine.
// ..." when a wineserver of a prefix to make again does not end within a minute; the
// errors of create_prefix and update_prefix; "Making the Wine prefix <root> again failed
// (<what Wine lacks>)".
Result<void> make_ready(const std::filesystem::path& prefix_root,
                        const std::function<void(const PrefixMaking&)>& on_making = {});

// Makes a prefix in a folder that holds none with `wine wineboot -i`, between the marks of
// ours (wine_prefix_state.h), and waits until its registry has been saved (system.reg; up to
// two minutes after wineboot). Errors: the system's text when wine cannot be started;
// "Creating the Wine prefix <root> failed (exit code N)"; "Creating the Wine prefix <root>
// failed (<what Wine lacks>)" when wineboot succeeded and left it without what it needs.
Result<void> create_prefix(const std::filesystem::path& prefix_root);

// Has Wine update the prefix as after an upgrade of Wine: its update stamp
// (.update-timestamp) is removed, so that Wine copies its system files again, then
// `wine wineboot -u` refills the registry where Wine's own keys are missing. The user's
// files and settings stay. wineboot gets three minutes and is ended after them. Errors: the
// system's text when wine cannot be started; "Updating the Wine prefix <root> failed (exit
// code N)"; "wineboot -u did not end within 180 s".
Result<void> update_prefix(const std::filesystem::path& prefix_root);

// The error for a Windows program that this host cannot run, or nullopt when it can
// (wine is installed, and the program is 64-bit or 32-bit code can run). windows_path is
// the program's Windows form, named in the text.
std::optional<Error> cannot_run(const std::filesystem::path& host_path, const std::string& windows_path);

}  // namespace velk::platform::wine_runtime
