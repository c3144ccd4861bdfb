#include "platform/windows_command_line.h"

namespace velk::platform::windows_command_line {

std::string quote_argument(std::string_view argument)
{
    const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    std::string text;
    text.reserve(argument.size() + 2);
    if (quoted)
        text += '"';
    // A run of backslashes is literal unless a double quote follows it; then the receiver
    // halves the run, so it has to be written twice as long.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"')
                text.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        text += c;
    }
    if (quoted) {
        text.append(backslashes, '\\');
        text += '"';
    }
    return text;
}

std::string build(std::string_view program, const std::vector<std::string>& arguments)
{
    // The receiver takes the program name up to the next double quote without any escaping,
    // so the path goes in as it is.
    std::string line = "\"";
    line += program;
    line += '"';
    for (size_t i = 0; i < arguments.size(); ++i) {
        line += ' ';
        const bool nsis_folder = i + 1 == arguments.size() && arguments[i].starts_with("/D=");
        line += nsis_folder ? arguments[i] : quote_argument(arguments[i]);
    }
    return line;
}

std::optional<std::string> unfit_reason(std::string_view command_line)
{
    if (command_line.find('\0') != std::string_view::npos)
        return "the command line holds a NUL character";
    // One unit per UTF-8 sequence, two for one of four bytes (a surrogate pair).
    std::size_t units = 0;
    for (char c : command_line) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    if (units > kMaxUnits)
        return "the command line has " + std::to_string(units) + " characters, more than Windows takes (" +
               std::to_string(kMaxUnits) + ")";
    return std::nullopt;
}

Result<std::string> checked_build(std::string_view program, const std::vector<std::string>& arguments)
{
    std::string line = build(program, arguments);
    if (auto reason = unfit_reason(line))
        return Error("Cannot start " + std::string(program) + ": " + *reason + ".");
    return line;
}

}  // namespace velk::platform::windows_command_line
