#include "platform/message_box_native.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace velk::platform {

void show_system_error_box(std::string_view caption, std::string_view text)
{
    // No owner window: the box must appear also before, and after, the main window exists.
    ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(caption).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace velk::platform
