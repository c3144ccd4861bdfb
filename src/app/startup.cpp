/*
 * Brings the process up in a fixed order and ends it without unwinding. Logging comes first, then
 * the single-instance check, and only the primary instance goes on to open a window, fill the
 * state registry and build the core and bridge on them. The second-start callback shares just one
 * atomic window pointer with the main flow.
 */
#include "app/startup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/app_core.h"
#include "app/bridge.h"
#include "app/lifecycle.h"
#include "app/product_window.h"

#include "base/stop.h"
#include "platform/notices.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "platform/windows_path.h"
#include "platform/windows_side.h"
#include "utils/common.h"
#include "utils/log.h"
#include "utils/log_config.h"
#include "utils/setup.h"

namespace velk::app {
namespace {

constexpr log::Target kLog{"velk_lumora_lib"};
constexpr log::Target kPlatformLog{"velk_lumora_lib::platform"};

}  // namespace

Result<std::string> log_folder_text()
{
    auto app_data = TRY(platform::system_info::roaming_app_data());
    std::string folder = platform::windows_path::join(platform::windows_path::join(app_data, "VELKLumora"), "log");
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

void start_core(const log::Clock& clock)
{
    mark_main_thread();
    utils::common::install_fatal_error_handler();

    auto folder = log_folder_text();
    if (folder.is_error())
        stop("APPDATA: " + folder.error().message());

    // Each search resumes where the last replacement began; 10 is the length of "{LOG_PATH}".
    std::string text(log::builtin_configuration());
    for (size_t at = text.find("{LOG_PATH}"); at != std::string::npos; at = text.find("{LOG_PATH}", at))
        text.replace(at, 10, folder.value());
    auto configuration = log::parse_configuration(text);
    if (configuration.is_error())
        stop("Log config parse error: " + configuration.error().message());
    if (auto installed = log::install_configuration(configuration.value(), clock); installed.is_error())
        stop("Log init error: " + installed.error().message());
    // Set last, because notices are written through the logging installed just above.
    platform::notices::set_sink([](const std::string& notice) { kPlatformLog.info("{}", notice); });
}

Result<void> setup_state(StateRegistry& registry)
{
    return utils::setup::run_startup_sequence(registry);
}

void end_process(int code)
{
    // _Exit runs no destructors and need not flush stdio buffers, so the log and the C streams are
    // dealt with first.
    log::reset();
    std::fflush(nullptr);
    std::_Exit(code);
}

void run_product(std::string_view image_address_prefix, const OpenProductWindow& open_window)
{
    start_core();

    // Lives as long as the guard: this function never returns.
    std::atomic<ProductWindow*> running_window = nullptr;
    // The callback can run before the window is published or after it is cleared; it then finds
    // null, logs an error and leaves the focus alone.
    auto guard = platform::SingleInstanceGuard::acquire("velk-lumora", [&running_window] {
        ProductWindow* window = running_window.load();
        if (!window || !window->has_window(kMainWindow)) {
            kLog.error("Single instance get main window error");
            return;
        }
        window->focus_window(kMainWindow);
    });
    if (guard.is_error())
        stop("Single instance error: " + guard.error().message());
    if (guard.value()->role() == platform::SingleInstanceGuard::Role::Secondary)
        end_process(0);
    // The Windows side the installers need can take a minute to make; the user is still
    // choosing.
    platform::windows_side::prepare_in_background();

    std::unique_ptr<ProductWindow> window = open_window();
    StateRegistry state;
    // Fills the registry and shows the window before the core is built on both; a failure stops
    // the process here.
    run_setup_step(state, *window);

    AppCore core(state, *window, *window, std::string(image_address_prefix));
    Bridge bridge(core, *window);
    window->attach(bridge);
    // Published only after attach, so a second start never reaches a window that is not yet
    // connected to the bridge.
    running_window = window.get();
    window->run_loop();
    running_window = nullptr;
    // Ends the process while the window, core, bridge and state are still in scope, so none of
    // them is destroyed under a thread still using it.
    end_process(0);
}

}  // namespace velk::app
