// VELKLumora.exe: the installer on Windows. No options and no environment switches of its
// own: the mode comes from its file name or the install.json beside it.
//
// Exit codes: 0 after a normal end; kExitNoWebView2Runtime (20) when the WebView2 Runtime (or
// the loader DLL beside the executable) is missing and the user has been told what to
// install; kStopExitCode (101) after a fatal error.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include <objbase.h>

#include "app/app_core.h"
#include "app/bridge.h"
#include "app/lifecycle.h"
#include "app/startup.h"
#include "app/webview2/runtime.h"
#include "app/webview2/webview2_shell.h"
#include "base/state_registry.h"
#include "base/stop.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "utils/log.h"

namespace {

constexpr velk::log::Target kLog{"velk_lumora_lib"};

// Ends the process without running destructors: install sessions run on detached threads
// that may still be working (their installers have been ended with the window).
[[noreturn]] void end_process(int code)
{
    velk::log::reset();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main()
{
    using namespace velk;
    app::start_core();

    // A later start hands over to this one and ends; this one asks its window for the focus.
    std::atomic<app::WebView2Shell*> running_shell = nullptr;
    auto guard = platform::SingleInstanceGuard::acquire("velk-lumora", [&running_shell] {
        app::WebView2Shell* shell = running_shell.load();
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

    // WebView2 and the folder dialog are apartment-threaded COM objects of this thread.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        stop("Create main window failed");

    auto runtime = app::webview2::Runtime::find();
    if (runtime.is_error()) {
        kLog.error("WebView2 Runtime not usable: {}", runtime.error().message());
        platform::show_error_box(app::webview2::kMissingRuntimeCaption,
                                 app::webview2::missing_runtime_message(runtime.error().message()));
        end_process(app::webview2::kExitNoWebView2Runtime);
    }
    kLog.info("WebView2 Runtime {}", runtime.value().version());

    auto shell = app::WebView2Shell::create(runtime.value());
    if (shell.is_error()) {
        kLog.error("Create main window failed: {}", shell.error().message());
        stop("Create main window failed");
    }
    StateRegistry state;
    app::run_setup_step(state, *shell.value());

    app::AppCore core(state, *shell.value(), *shell.value(), std::string(app::kWebView2ImageAddressPrefix));
    app::Bridge bridge(core, *shell.value());
    shell.value()->attach(bridge);
    running_shell = shell.value().get();
    shell.value()->run_loop();
    running_shell = nullptr;
    end_process(0);
}
