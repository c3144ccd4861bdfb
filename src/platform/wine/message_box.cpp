#include "platform/message_box_native.h"

namespace velk::platform {

// Linux has no system message box without a display toolkit; the GTK shell sets a presenter,
// and standard error has the text already.
void show_system_error_box(std::string_view, std::string_view)
{
}

}  // namespace velk::platform
