// WindowAccess: what a command may ask of the application's windows. Each shell implements
// it (the product window, the test harness); the command layer knows nothing else of them.
// Called from command worker threads; an implementation reaches its own UI thread itself.
#pragma once

#include <string_view>

namespace velk::command {

class WindowAccess {
public:
    virtual ~WindowAccess() = default;

    // Opens the developer tools of the window labelled `label` when that window exists and
    // they are not open yet. Answers false when there is no such window.
    virtual bool open_devtools(std::string_view label) = 0;
};

}  // namespace velk::command
