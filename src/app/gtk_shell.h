// GtkShell: the product window. One frameless 1240x800 GTK window holding a WebKitGTK view
// that shows the packaged web app from the "app" scheme, answers the page's commands
// through the "velk" script-message handler, delivers core events into the page, and serves
// logos through the "app-images" scheme.
//
// create() and run_loop() belong to the main thread. The Shell and EventSink methods may be
// called from any thread; they reach the main thread themselves (events keep their order).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/product_window.h"

namespace velk::app {

class Bridge;

// The address prefix of the image scheme in the product window.
inline constexpr std::string_view kGtkImageAddressPrefix = "app-images://localhost/";

class GtkShell final : public ProductWindow {
public:
    // Creates the main window, hidden. REQUIRES: gtk_init has run; main thread; once.
    static std::unique_ptr<GtkShell> create();
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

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

    GtkShell();
    std::shared_ptr<State> m_state;
};

// Shows a GTK error dialog when a display is available, blocking the caller until it is
// dismissed; the product's message-box presenter.
void show_gtk_error_dialog(std::string_view caption, std::string_view text);

}  // namespace velk::app
