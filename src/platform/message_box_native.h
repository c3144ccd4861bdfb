// The system's own error box beneath show_error_box, for when no presenter is set. Any
// thread may call; it returns once the box is closed.
#pragma once

#include <string_view>

namespace velk::platform {

void show_system_error_box(std::string_view caption, std::string_view text);

}  // namespace velk::platform
