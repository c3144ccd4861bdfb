/*
 * Turns a stop, or an exception that nobody caught, into one text that is logged and then shown in
 * an error box. Both routes are hooked at installation and meet in the same handler; the exception
 * route then ends the process itself.
 */
#include "utils/common.h"

#include <exception>

#include "base/stop.h"
#include "platform/message_box.h"
#include "utils/log.h"

namespace velk::utils::common {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::common"};

std::string_view trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(kBlanks);
    // Text of blanks only ends here, before npos could be used as a start position.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

void handle_fatal_error(std::string_view message, const std::source_location& where)
{
    std::string text = fatal_error_text(message, where);
    kLog.error("Error: {}", text);
    platform::show_error_box("Error", text);
}

[[noreturn]] void stop_on_escaped_exception()
{
    // Stays in use when terminate was called without an exception, or when the thrown object is
    // not a std::exception.
    std::string message = "Unknown panic";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            message = exception.what();
        } catch (...) {
        }
    }
    // The exception has no source location of its own; the handler names this one.
    handle_fatal_error(message, std::source_location::current());
    // A terminate handler must not return; _Exit ends the process without running destructors or
    // atexit handlers.
    std::_Exit(kStopExitCode);
}

}  // namespace

std::string fatal_error_text(std::string_view message, const std::source_location& where)
{
    std::string_view shown = message;
    // Only the first colon cuts: "Stop: disk: full" is shown as "disk: full".
    if (auto colon = message.find(':'); colon != std::string_view::npos)
        shown = trim(message.substr(colon + 1));
    return std::string(shown) + ", file: " + where.file_name() + ", line: " + std::to_string(where.line());
}

void install_fatal_error_handler()
{
    install_fatal_handler(handle_fatal_error);
    std::set_terminate(stop_on_escaped_exception);
}

}  // namespace velk::utils::common
