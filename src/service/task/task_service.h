// service::task_service: the install session. One detached thread per session installs the
// applications one after another (package, extraction, silent installer run) and reports
// every step on the session's progress items and through SessionEvents: the whole item list
// after each item update, the end of a successful session, the failure text when a step
// fails. Log target "velk_lumora_lib::service::task_service".
//
// The context, the events and the steps given to a session must outlive its thread; the
// product's state objects and shell live for the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "models/install_context.h"
#include "models/install_item.h"
#include "models/online_install_software.h"
#include "models/software.h"
#include "platform/process.h"
#include "platform/windows_side.h"
#include "service/file/file_service.h"
#include "service/task/package_prefetch.h"

namespace velk::service::task_service {

// Where a session's news goes. Calls arrive in the order the session made them, each while
// the session holds the InstallContext lock, so an implementation must not take that lock.
// Called from the session thread.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // The whole list after an item changed.
    virtual void items_changed(const std::vector<models::InstallItem>& items) = 0;
    // Once, after the last application of a successful session.
    virtual void all_done() = 0;
    // Once, when a step failed; text is the failure's display text.
    virtual void failed(const std::string& text) = 0;
};

// The item updates of a session. Each call takes the context lock, changes the first item
// with the id (when there is one), copies the whole list and reports it through
// items_changed before it releases the lock, so the lists leave in update order and never
// show a half-changed item. Any thread may call; it must not hold the context lock.
class ContextItemUpdates final : public file_service::ItemUpdates {
public:
    ContextItemUpdates(Guarded<models::InstallContext>& context, SessionEvents& events)
        : m_context(context)
        , m_events(events)
    {
    }

    void mark_preparing(std::int32_t id) override;
    void mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage) override;
    void mark_extracting(std::int32_t id, std::uint32_t percentage) override;
    void mark_installing(std::int32_t id) override;
    void mark_installed(std::int32_t id) override;

private:
    template<typename Change>
    void update(std::int32_t id, Change&& change);

    Guarded<models::InstallContext>& m_context;
    SessionEvents& m_events;
};

// The end of a successful session: under the context lock clears the installing flag, the
// session ids and the items (keeping the items as the session's finished items), marks the
// session done and reports all_done.
void finish_session(Guarded<models::InstallContext>& context, SessionEvents& events);

// The end of a failed session: in one hold of the context lock marks the session failed
// with text (the installing flag, the ids and the items stay) and reports failed(text), so
// whoever reads the context finds the session failed exactly when the event has gone out.
void fail_session(Guarded<models::InstallContext>& context, SessionEvents& events, const std::string& text);

// What a session works with, taken once by the start in the same step that checked it. A
// session never reads the shared settings again, so a new install path or language chosen
// while it runs is for the next session.
struct SessionSettings {
    std::string install_path;  // checked and created by the start
    std::string language;  // the installers' "/LANG="
    std::string work_folder;  // where the offline packages lie; unused online
};

// Starts the offline session thread over softwares (install.json entries, in install
// order) and returns at once. Packages are paths relative to settings.work_folder; a ".zip"
// package (any letter case) is extracted next to itself into a folder named after the
// application. Before each installer runs, the session waits for the preparation of the
// Windows side that may be under way (its failure ends the session). REQUIRES: the caller
// has set the installing flag and the items, and created settings.install_path.
void start_offline_session(Guarded<models::InstallContext>& context, SessionEvents& events,
                           file_service::PackageSteps& steps, std::vector<models::Software> softwares,
                           SessionSettings settings,
                           platform::windows_side::Preparation& windows_side = platform::windows_side::preparation());

// Starts the online session thread: every package is downloaded (the next ones ahead, while
// the session installs, unless fetch_ahead is Off; see package_prefetch.h), and a ".zip" or
// ".rar" file is extracted into the folder it was downloaded to. Same contract as above.
void start_online_session(Guarded<models::InstallContext>& context, SessionEvents& events,
                          file_service::PackageSteps& steps, std::vector<models::OnlineInstallSoftware> softwares,
                          SessionSettings settings, FetchAhead fetch_ahead = FetchAhead::On,
                          platform::windows_side::Preparation& windows_side = platform::windows_side::preparation());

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
// when a signal ended it; "Not started: the installer window was closed." once the window's
// end has marked the installers ended (one that started meanwhile is ended at once and fails
// by its exit). Called on the session thread.
Result<void> run_installer(const std::string& installer_path, const std::vector<std::string>& arguments,
                           Guarded<models::InstallContext>& context);

// Whether the disk of install_path has room for the package's installer to run: its free
// space at least the package file's size (what an installer unpacks is never smaller than
// itself). Errors: the system's disk-full text ("... (os error 28)" here) when it has not,
// logged with both sizes; success when either size cannot be learnt. Any thread may call.
Result<void> check_room_for_install(const std::string& package, const std::string& install_path);

// The error to report for an installer that failed: the disk-full error when the disk of
// install_path has no room left for the package now (a full disk is what most installers
// report only as an exit code), else failure itself. Logged when it changes the error.
Error installer_failure_on(Error failure, const std::string& package, const std::string& install_path);

// The "Install return code: " form of an exit: "ExitStatus(ExitStatus(<code>))", or
// "ExitStatus(signal: <n>)" for a child that a signal ended.
std::string describe_exit(const platform::process::ExitStatus& status);

// The failure text of an installer that did not succeed, with the exit code as a signed
// 32-bit number: "安装失败，code: 3010", "安装失败，code: -1". REQUIRES: !status.success()
std::string installer_failure_text(const platform::process::ExitStatus& status);

}  // namespace velk::service::task_service
