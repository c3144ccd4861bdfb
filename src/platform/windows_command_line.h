// The Windows command-line form of a program and its arguments: the single text that a
// Windows process receives and splits back into arguments with the C runtime's rules.
// Pure text functions; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velk::platform::windows_command_line {

// One argument as it appears on a command line. It is enclosed in double quotes when it is
// empty or contains a blank or a tab. A double quote is escaped with a backslash, and the
// backslashes directly before a double quote (or before the closing quote) are doubled, so
// that the receiver reads back exactly `argument`; other backslashes stay single.
std::string quote_argument(std::string_view argument);

// The program path enclosed in double quotes, then each argument quoted as above, all
// separated by single blanks. Only a last argument that begins with "/D=" goes in as it is,
// blanks and all: NSIS installers take their folder from "/D=" only when it is the last
// parameter and not in quotes.
// REQUIRES: program holds no double quote (Windows paths cannot).
std::string build(std::string_view program, const std::vector<std::string>& arguments);

// The most UTF-16 units a command line may have: CreateProcessW refuses longer ones, and
// Wine cuts them silently.
inline constexpr std::size_t kMaxUnits = 32767;

// Why command_line (UTF-8) cannot reach a Windows program whole, or nullopt when it can: it
// holds a NUL (the program would read only the text before it), or it is longer than
// kMaxUnits UTF-16 units.
std::optional<std::string> unfit_reason(std::string_view command_line);

// build(), or the error "Cannot start <program>: <unfit_reason>." when the line cannot reach
// the program whole.
Result<std::string> checked_build(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace velk::platform::windows_command_line
