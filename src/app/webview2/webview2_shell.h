// WebView2Shell: the product window on Windows. One frameless 1240x800 (logical pixels)
// window holding a WebView2 browser view that shows the web app from the executable's
// resources on a private host, answers the page's commands through web messages, delivers
// core events into the page, and serves logos on a second private host. Until the page
// paints, the window paints its own first frame.
//
// create() and run_loop() belong to the main thread, which must have entered a COM
// single-threaded apartment. The Shell and EventSink methods may be called from any thread;
// they reach the main thread themselves (events keep their order).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/product_window.h"
#include "base/result.h"

namespace velk::app {

class Bridge;

namespace webview2 {
class Runtime;
}

// The address prefix of the image scheme in the product window.
inline constexpr std::string_view kWebView2ImageAddressPrefix = "https://app-images.velk.invalid/";

class WebView2Shell final : public ProductWindow {
public:
    // Creates the main window, hidden, and starts the browser view in it (it appears when
    // the page has loaded). Errors: the window cannot be created. A browser that fails to
    // start later stops the process with its reason.
    // REQUIRES: main thread; once; runtime outlives the shell.
    static Result<std::unique_ptr<WebView2Shell>> create(const webview2::Runtime& runtime);
    ~WebView2Shell() override;
    WebView2Shell(const WebView2Shell&) = delete;
    WebView2Shell& operator=(const WebView2Shell&) = delete;

    void attach(Bridge& bridge) override;
    void run_loop() override;

    void pick_folder(std::string_view title, const std::optional<std::string>& default_path,
                     FolderChosen done) override;

    struct State;

private:
    bool main_window_exists() override;
    bool show_main_window() override;
    void focus_main_window() override;
    void minimize_main_window() override;
    void close_main_window() override;
    void start_dragging_main_window() override;
    bool open_main_window_devtools() override;
    void run_page_script(std::string script) override;

    WebView2Shell();
    std::shared_ptr<State> m_state;
};

}  // namespace velk::app
