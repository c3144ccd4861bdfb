/*
 * Builds the switches for one installer, starts it as a child process, blocks until it exits and
 * turns the exit into a Result. One helper measures the disk at two points: before the run, where
 * a known shortage refuses the install, and after a failed run, where it may replace the
 * installer's own error. Neither point takes an unknown size for a shortage. The running process
 * ids and the ended flag in the install context are shared state, touched only under its lock,
 * which is not held while the installer runs.
 */
#include "service/task/task_service.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"
#include "platform/windows_path.h"
#include "utils/log.h"

namespace velk::service::task_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::task_service"};

constexpr std::int32_t kNotSilentId = 1;
constexpr std::int32_t kPackageNameId = 191;
constexpr std::array kTargetByNameIds = {191, 183};
constexpr std::array kDesktopIconKeptIds = {221, 191, 3, 1, 61, 211, 14, 9};

template<size_t N>
bool contains(const std::array<int, N>& ids, std::int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string target_folder(std::int32_t id, std::string_view name, std::string_view install_path)
{
    // Id 211 gets the sub-folder MILRO3 whatever the name is; an id found neither here nor in
    // kTargetByNameIds installs straight into install_path.
    switch (id) {
    case 7:
        return platform::windows_path::join(install_path, "MILRO");
    case 93:
        return platform::windows_path::join(install_path, "MILRO3k48tqz");
    case 211:
        return platform::windows_path::join(install_path, "MILRO3");
    default:
        break;
    }
    if (contains(kTargetByNameIds, id))
        return platform::windows_path::join(install_path, name);
    return std::string(install_path);
}

// Room on the disk of install_path for package, when both sizes can be learnt.
std::optional<bool> room_for(const std::string& package, const std::string& install_path)
{
    auto needed = platform::file_system::file_size(package);
    auto available = platform::file_system::available_space(install_path);
    // An empty result means "not known", which callers must keep apart from false.
    if (needed.is_error() || !available)
        return std::nullopt;
    // Equal sizes count as room: a package of 500 bytes passes with 500 free and fails with 499.
    bool room = needed.value() <= *available;
    if (!room)
        kLog.error("Not enough free space for {} on the disk of {}: {} bytes needed, {} bytes free", package,
                   install_path, needed.value(), *available);
    return room;
}

}  // namespace

std::vector<std::string> build_installer_args(std::int32_t id, std::string_view name, std::string_view install_path,
                                              std::string_view language)
{
    std::vector<std::string> arguments;
    arguments.push_back(fmt::format("/LANG={}", language));
    if (id != kNotSilentId) {
        for (const char* silent : {"/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk", "/DisableInstallQuenby"})
            arguments.emplace_back(silent);
    }
    // With "\" only, no part of the unquoted last "/D=" can read as a switch to an installer
    // that splits its command line at blanks.
    std::string target = platform::windows_path::with_backslashes(target_folder(id, name, install_path));
    if (id == kPackageNameId)
        arguments.push_back(fmt::format("/PackageName={}", name));
    if (!contains(kDesktopIconKeptIds, id)) {
        arguments.emplace_back("/NOICONS");
        arguments.emplace_back("/MERGETASKS=!desktopicon");
    }
    // "/DIR=" is the target switch of Inno Setup and "/D=" that of NSIS; nothing passed in tells
    // which kind the installer is, so both are sent.
    arguments.push_back("/DIR=" + target);
    // Must stay the last argument: NSIS takes everything after "/D=" to the end of the command
    // line as the folder, so a switch added behind it would become part of the path.
    arguments.push_back("/D=" + target);
    return arguments;
}

std::string describe_exit(const platform::process::ExitStatus& status)
{
    if (status.signal)
        return fmt::format("ExitStatus(signal: {})", *status.signal);
    return fmt::format("ExitStatus(ExitStatus({}))", status.code.value_or(0));
}

std::string installer_failure_text(const platform::process::ExitStatus& status)
{
    if (status.signal)
        return fmt::format("安装失败，signal: {}", *status.signal);
    // The cast makes a code with the top bit set read as negative: 0xFFFFFFFF is shown as -1.
    return fmt::format("安装失败，code: {}", static_cast<std::int32_t>(status.code.value_or(0)));
}

Result<void> check_room_for_install(const std::string& package, const std::string& install_path)
{
    // An empty optional does not equal false, so an unknown size lets the install go on.
    if (room_for(package, install_path) == false)
        return platform::file_system::disk_full_error();
    return {};
}

Error installer_failure_on(Error failure, const std::string& package, const std::string& install_path)
{
    // True for both "room" and "not known"; only a measured shortage replaces the installer's
    // error.
    if (room_for(package, install_path) != false)
        return failure;
    kLog.error("The installer's failure ({}) is taken as the full disk", failure.message());
    return platform::file_system::disk_full_error();
}

Result<void> run_installer(const std::string& installer_path, const std::vector<std::string>& arguments,
                           Guarded<models::InstallContext>& context)
{
    kLog.info("run: {} {}", installer_path, fmt::join(arguments, " "));
    kLog.debug("command line: {}", platform::windows_command_line::build(installer_path, arguments));

    // The lock is a temporary that is gone after this condition, so the window can still end
    // before the start below completes; the second look at the flag covers that gap.
    if (context.lock()->installers_ended)
        return Error("Not started: the installer window was closed.");
    auto child = TRY(platform::process::start(installer_path, arguments));
    const std::uint32_t pid = child.id();
    bool ended = false;
    {
        // In one hold with the window's end, which either finds this id or is found here.
        auto locked = context.lock();
        ended = locked->installers_ended;
        if (!ended)
            locked->running_installer_ids.push_back(pid);
    }
    kLog.info("pid: {}", pid);
    // There is no early return here: even when ending the child fails, the code goes on to wait
    // for it, and its exit decides the result.
    if (ended) {
        // Its start was under way (a Windows program's start takes a moment) when the window
        // went; the user asked for no installer to go on.
        if (auto stopped = platform::process::end_child(pid); stopped.is_error())
            kLog.error("End pid {} failed: {}", pid, stopped.error().message());
        else
            kLog.info("Ended pid: {}", pid);
    }

    // Waiting happens without the context lock; holding it would block item updates and the
    // window's end for the whole install.
    auto status = TRY(child.wait());
    {
        auto locked = context.lock();
        // Does nothing for a child that was ended above, since its id was not added.
        std::erase(locked->running_installer_ids, pid);
    }
    kLog.info("Install return code: {}", describe_exit(status));
    if (!status.success())
        return Error(installer_failure_text(status));
    return {};
}

}  // namespace velk::service::task_service
