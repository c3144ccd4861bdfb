// What the Linux host offers for running Windows programs: the `wine` command, whether
// 32-bit Windows code can run, the machine type of a Windows program, whether a wineserver
// runs for a prefix, and the creation of a prefix on first use. Any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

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

// True when the prefix has been made by Wine (its system.reg exists).
bool prefix_ready(const std::filesystem::path& prefix_root);

// Makes the prefix with `wine wineboot -i` and waits until its registry has been saved
// (system.reg; up to two minutes after wineboot). Errors: the system's text when
// wine cannot be started; "Creating the Wine prefix <root> failed (exit code N)".
Result<void> create_prefix(const std::filesystem::path& prefix_root);

// The error for a Windows program that this host cannot run, or nullopt when it can
// (wine is installed, and the program is 64-bit or 32-bit code can run). windows_path is
// the program's Windows form, named in the text.
std::optional<Error> cannot_run(const std::filesystem::path& host_path, const std::string& windows_path);

}  // namespace velk::platform::wine_runtime
