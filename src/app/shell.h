// Shell: what the core asks of the window shell, whichever it is: the product window or
// the HTTP test harness. Both implement it; the core and the command table know nothing else
// of them.
//
// Windows are named by label; the product has exactly one, "main". Any thread may call;
// an implementation reaches its own UI thread itself.
#pragma once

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

    // The window operations the page asks for from its own title bar. No effect when the
    // window does not exist. Closing destroys the window; the shell then runs the
    // window-destroyed handler and its loop ends.
    virtual void focus_window(std::string_view label) = 0;
    virtual void minimize_window(std::string_view label) = 0;
    virtual void close_window(std::string_view label) = 0;
    virtual void start_dragging(std::string_view label) = 0;

    // The folder picker: the chosen folder in Windows form, or nullopt when none was chosen.
    virtual std::optional<std::string> pick_folder(std::string_view title,
                                                   const std::optional<std::string>& default_path) = 0;
};

}  // namespace velk::app
