// The system error box: a modal message with a caption and an error icon.
//
// Standard error always receives the text; a presenter (the GTK shell installs one when a
// display is available) shows it as a dialog, else the system's own box does where there is
// one (Windows: MessageBoxW with no owner window, an error icon and an OK button). Any thread may call; the presenter
// is responsible for reaching its own UI thread.
#pragma once

#include <functional>
#include <string_view>

namespace velk::platform {

using MessageBoxPresenter = std::function<void(std::string_view caption, std::string_view text)>;

void set_message_box_presenter(MessageBoxPresenter presenter);

// Writes "<caption>: <text>" to standard error, then shows the box (through the presenter
// when one is set) and returns once it is closed.
void show_error_box(std::string_view caption, std::string_view text);

}  // namespace velk::platform
