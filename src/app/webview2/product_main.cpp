// VELKLumora.exe: the installer on Windows. No options and no environment switches of its
// own: the mode comes from its file name or the install.json beside it.
//
// Exit codes: 0 after a normal end; kExitNoWebView2Runtime (20) when the WebView2 Runtime (or
// the loader DLL beside the executable) is missing and the user has been told what to
// install; kStopExitCode (101) after a fatal error.

#include <optional>

#include <windows.h>

#include <objbase.h>

#include "app/startup.h"
#include "app/webview2/runtime.h"
#include "app/webview2/webview2_shell.h"
#include "base/stop.h"
#include "platform/message_box.h"
#include "utils/log.h"

namespace {

constexpr velk::log::Target kLog{"velk_lumora_lib"};

}  // namespace

int main()
{
    using namespace velk;
    // The window uses it until the process ends.
    std::optional<app::webview2::Runtime> runtime;
    app::run_product(app::kWebView2ImageAddressPrefix, [&runtime]() -> std::unique_ptr<app::ProductWindow> {
        // WebView2 and the folder dialog are apartment-threaded COM objects of this thread.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
            stop("Create main window failed");

        auto found = app::webview2::Runtime::find();
        if (found.is_error()) {
            kLog.error("WebView2 Runtime not usable: {}", found.error().message());
            platform::show_error_box(app::webview2::kMissingRuntimeCaption,
                                     app::webview2::missing_runtime_message(found.error().message()));
            app::end_process(app::webview2::kExitNoWebView2Runtime);
        }
        kLog.info("WebView2 Runtime {}", found.value().version());
        runtime.emplace(std::move(found.value()));

        auto shell = app::WebView2Shell::create(*runtime);
        if (shell.is_error()) {
            kLog.error("Create main window failed: {}", shell.error().message());
            stop("Create main window failed");
        }
        return std::move(shell.value());
    });
}
