// Shell: what the core and the Bridge ask of the window shell, whichever it is: the product
// window or the HTTP test harness. Both implement it; the core, the command table and the
// Bridge know nothing else of them.
//
// Windows are named by label; the product has exactly one, "main". Any thread may call;
// an implementation reaches its own UI thread itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "command/window_access.h"

namespace velk::app {

inline constexpr std::string_view kMainWindow = "main";

class Shell : public command::WindowAccess {
public:
    // True when a window with this label exists.
    virtual bool has_window(std::string_view label) = 0;

    // Shows the window. Errors: the shell's own text when it cannot.
    virtual Result<void> show_window(std::string_view label) = 0;

    // Asks for the keyboard focus (a second start of the installer hands over to the first).
    // No effect when the window does not exist.
    virtual void focus_window(std::string_view label) = 0;

    // The window operations the page asks for from its own title bar, through the Bridge. No
    // effect when the window does not exist. Closing destroys the window; the shell then runs
    // the window-destroyed handler and its loop ends.
    virtual void minimize_window(std::string_view label) = 0;
    virtual void close_window(std::string_view label) = 0;
    virtual void start_dragging(std::string_view label) = 0;

    // The folder picker. Returns at once; done runs once, on any thread, with the chosen
    // folder in Windows form, or nullopt when none was chosen.
    using FolderChosen = std::function<void(std::optional<std::string>)>;
    virtual void pick_folder(std::string_view title, const std::optional<std::string>& default_path,
                             FolderChosen done) = 0;
};

}  // namespace velk::app
