// velk-lumora: the installer. No options and no environment switches of its own: the mode
// comes from its file name or the install.json beside it.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "app/app_core.h"
#include "app/bridge.h"
#include "app/gtk_shell.h"
#include "app/lifecycle.h"
#include "app/startup.h"
#include "base/state_registry.h"
#include "base/stop.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/windows_side.h"
#include "utils/log.h"

namespace {

constexpr velk::log::Target kLog{"velk_lumora_lib"};

}  // namespace

int main(int argc, char** argv)
{
    using namespace velk;
    app::start_core();

    // A later start hands over to this one and ends; this one asks its window for the focus.
    std::atomic<app::GtkShell*> running_shell = nullptr;
    auto guard = platform::SingleInstanceGuard::acquire("velk-lumora", [&running_shell] {
        app::GtkShell* shell = running_shell.load();
        if (!shell || !shell->has_window(app::kMainWindow)) {
            kLog.error("Single instance get main window error");
            return;
        }
        shell->focus_window(app::kMainWindow);
    });
    if (guard.is_error())
        stop("Single instance error: " + guard.error().message());
    if (guard.value()->role() == platform::SingleInstanceGuard::Role::Secondary)
        return 0;
    // The Windows side the installers need can take a minute to make; the user is still choosing.
    platform::windows_side::prepare_in_background();

    if (!gtk_init_check(&argc, &argv))
        stop("Create main window failed: cannot open the display");
    platform::set_message_box_presenter(app::show_gtk_error_dialog);

    auto shell = app::GtkShell::create();
    StateRegistry state;
    app::run_setup_step(state, *shell);

    app::AppCore core(state, *shell, *shell, std::string(app::kGtkImageAddressPrefix));
    app::Bridge bridge(core, *shell);
    shell->attach(bridge);
    running_shell = shell.get();
    shell->run_loop();
    running_shell = nullptr;

    // Install sessions run on detached threads that may still be working (their installers
    // have been ended with the window); ending here does not run destructors under their feet.
    log::reset();
    std::fflush(nullptr);
    std::_Exit(0);
}
