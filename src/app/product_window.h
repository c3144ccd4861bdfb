// ProductWindow: the product's window shell as the shared start-up drives it, whichever
// window it is (GTK with WebKitGTK, or WebView2 on Windows): the Shell and EventSink the core
// uses, plus the two steps the start-up itself takes. The product has one window, "main":
// the Shell methods check the label here and hand the main window's operations to the
// backend's *_main_window functions, which may be called from any thread and reach their UI
// thread themselves. attach() and run_loop() belong to the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "command/event_sink.h"

namespace velk::app {

class Bridge;

// The script that delivers a core event to the page: a "core-event" DOM event whose detail
// carries the event's name and its JSON payload as given.
std::string core_event_script(std::string_view name, std::string_view payload);

// Runs task on the main thread and waits until it has run: at once when called there, else
// handed to post (the window's queue, which answers false when it refuses the task; nothing
// runs then and nothing is waited for).
void run_on_main_and_wait(const std::function<bool(std::function<void()>)>& post, const std::function<void()>& task);

class ProductWindow : public Shell, public command::EventSink {
public:
    // Connects the page to the bridge: its messages, images and the window's destruction.
    // REQUIRES: before run_loop(); bridge outlives the loop.
    virtual void attach(Bridge& bridge) = 0;

    // Runs the window's loop until the window is gone.
    virtual void run_loop() = 0;

    bool has_window(std::string_view label) final;
    Result<void> show_window(std::string_view label) final;
    void focus_window(std::string_view label) final;
    void minimize_window(std::string_view label) final;
    void close_window(std::string_view label) final;
    void start_dragging(std::string_view label) final;
    bool open_devtools(std::string_view label) final;
    void emit(std::string_view name, std::string payload) final;

protected:
    // True while the main window exists.
    virtual bool main_window_exists() = 0;
    // Shows the main window; false when it does not exist.
    virtual bool show_main_window() = 0;
    // The rest have no effect once the window is gone.
    virtual void focus_main_window() = 0;
    virtual void minimize_main_window() = 0;
    virtual void close_main_window() = 0;
    virtual void start_dragging_main_window() = 0;
    // False when the window does not exist.
    virtual bool open_main_window_devtools() = 0;
    // Runs script in the page, after every script handed over before it.
    virtual void run_page_script(std::string script) = 0;
};

}  // namespace velk::app
