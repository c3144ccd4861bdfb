// The silent run of one application's installer: the switch list for its catalogue id and
// the run itself, waited for until the installer exits. Part of service::task_service;
// log target "velk_lumora_lib::service::task_service".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "models/install_context.h"
#include "platform/process.h"

namespace velk::service::task_service {

// The installer's arguments for application id, in order: "/LANG=<language>", the six
// silent switches (not for id 1), "/PackageName=<name>" (id 191), "/NOICONS" and
// "/MERGETASKS=!desktopicon" (ids that do not keep a desktop icon), "/DIR=<target>" and
// "/D=<target>", where the target is install_path or a sub-folder of it (ids 7, 93, 211:
// fixed names; 191, 183: the application name). Cannot fail; any thread may call.
std::vector<std::string> build_installer_args(std::int32_t id, std::string_view name, std::string_view install_path,
                                              std::string_view language);

// Runs the installer (Windows-form path) with arguments and blocks until it exits. Its
// process id is in the context's running installer ids from the start until it has been
// waited for (each change one short hold of the lock). Success only for exit code 0.
// Errors: the system's text when it cannot be started (no id added) or waited for (the id
// stays); "安装失败，code: <signed code>" for any other exit code; "安装失败，signal: <n>"
// when a signal ended it. Called on the session thread.
Result<void> run_installer(const std::string& installer_path, const std::vector<std::string>& arguments,
                           Guarded<models::InstallContext>& context);

// The "Install return code: " form of an exit: "ExitStatus(ExitStatus(<code>))", or
// "ExitStatus(signal: <n>)" for a child that a signal ended.
std::string describe_exit(const platform::process::ExitStatus& status);

// The failure text of an installer that did not succeed, with the exit code as a signed
// 32-bit number: "安装失败，code: 3010", "安装失败，code: -1". REQUIRES: !status.success()
std::string installer_failure_text(const platform::process::ExitStatus& status);

}  // namespace velk::service::task_service
