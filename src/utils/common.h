// The process's fatal-error handler: what a stop looks like to the user and in the log.
// Log target "velk_lumora_lib::utils::common". May run on any thread, several at once.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace velk::utils::common {

// The text shown for a stop: what follows the first colon (trimmed) or the whole message,
// then ", file: <file>, line: <line>".
std::string fatal_error_text(std::string_view message, const std::source_location& where);

// Installs the handler (replacing any before it): it writes "Error: <text>" and shows the
// system error box captioned "Error". Also routes an exception that escapes a thread to a
// stop with its text ("Unknown panic" when it carries none).
void install_fatal_error_handler();

}  // namespace velk::utils::common
