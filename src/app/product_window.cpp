/*
 * Turns label-based window requests into operations on the one main window, and core events into
 * page scripts. Each label is compared with kMainWindow before a backend hook runs; another label
 * gives false, an error or no effect. Events skip that check and go straight to run_page_script.
 */
#include "app/product_window.h"

#include <condition_variable>
#include <mutex>

#include "base/stop.h"
#include "utils/strict_json.h"

namespace velk::app {

// The name is quoted and escaped as JSON, but the payload is pasted in unchanged, so it must
// already be complete JSON text. Name ready with payload {"n":1} gives
// detail:{event:"ready",payload:{"n":1}}.
std::string core_event_script(std::string_view name, std::string_view payload)
{
    return "window.dispatchEvent(new CustomEvent('core-event',{detail:{event:" +
           utils::json::Json(std::string(name)).dump() + ",payload:" + std::string(payload) + "}}));";
}

void run_on_main_and_wait(const std::function<bool(std::function<void()>)>& post, const std::function<void()>& task)
{
    if (is_main_thread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool posted = post([&] {
        task();
        // Notifying under the lock keeps the waiter from returning, and destroying the mutex and
        // condition variable on its stack, before notify_one is done.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    if (!posted)
        return;
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

bool ProductWindow::has_window(std::string_view label)
{
    return label == kMainWindow && main_window_exists();
}

Result<void> ProductWindow::show_window(std::string_view label)
{
    if (label != kMainWindow || !show_main_window())
        return Error("the window does not exist");
    return {};
}

void ProductWindow::focus_window(std::string_view label)
{
    if (label == kMainWindow)
        focus_main_window();
}

void ProductWindow::minimize_window(std::string_view label)
{
    if (label == kMainWindow)
        minimize_main_window();
}

void ProductWindow::close_window(std::string_view label)
{
    if (label == kMainWindow)
        close_main_window();
}

void ProductWindow::start_dragging(std::string_view label)
{
    if (label == kMainWindow)
        start_dragging_main_window();
}

bool ProductWindow::open_devtools(std::string_view label)
{
    return label == kMainWindow && open_main_window_devtools();
}

void ProductWindow::emit(std::string_view name, std::string payload)
{
    run_page_script(core_event_script(name, payload));
}

}  // namespace velk::app
