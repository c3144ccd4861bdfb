/*
 * Brings up error handling and logging, and passes the state set-up on to the startup sequence in
 * utils. start_core marks the main thread, installs the fatal-error handler, then fills the log
 * folder into the built-in configuration and installs the result. Its failures all end in stop(),
 * so it returns only with logging in place.
 */
#include "app/startup.h"

#include <algorithm>

#include "base/stop.h"
#include "platform/notices.h"
#include "platform/system_info.h"
#include "platform/windows_path.h"
#include "utils/common.h"
#include "utils/log.h"
#include "utils/log_config.h"
#include "utils/setup.h"

namespace velk::app {
namespace {

constexpr log::Target kPlatformLog{"velk_lumora_lib::platform"};

}  // namespace

Result<std::string> log_folder_text()
{
    auto app_data = TRY(platform::system_info::roaming_app_data());
    std::string folder = platform::windows_path::join(platform::windows_path::join(app_data, "VELKLumora"), "log");
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

void start_core(log::Clock clock)
{
    // stop() ends the process only on the marked thread, so this comes before the steps that can
    // fail.
    mark_main_thread();
    utils::common::install_fatal_error_handler();

    auto folder = log_folder_text();
    if (folder.is_error())
        stop("APPDATA: " + folder.error().message());

    std::string text(log::builtin_configuration());
    // The 10 below is the length of "{LOG_PATH}"; the two must change together.
    for (size_t at = text.find("{LOG_PATH}"); at != std::string::npos; at = text.find("{LOG_PATH}", at))
        text.replace(at, 10, folder.value());
    auto configuration = log::parse_configuration(text);
    if (configuration.is_error())
        stop("Log config parse error: " + configuration.error().message());
    if (auto installed = log::install_configuration(configuration.value(), std::move(clock)); installed.is_error())
        stop("Log init error: " + installed.error().message());
    // Set last, because the sink writes through the log just installed.
    platform::notices::set_sink([](const std::string& notice) { kPlatformLog.info("{}", notice); });
}

Result<void> setup_state(StateRegistry& registry)
{
    return utils::setup::run_startup_sequence(registry);
}

}  // namespace velk::app
