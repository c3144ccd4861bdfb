#include "app/product_window.h"

#include "utils/strict_json.h"

namespace velk::app {

std::string core_event_script(std::string_view name, std::string_view payload)
{
    return "window.dispatchEvent(new CustomEvent('core-event',{detail:{event:" +
           utils::json::Json(std::string(name)).dump() + ",payload:" + std::string(payload) + "}}));";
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
