// The display text of a system error as the platform words it, for tests that check the text
// an operation fails with. Linux words the error through errno, Windows through its own error
// codes and messages, so a case names both.
#pragma once

#include <cstdint>
#include <string>

namespace velk::testing {

// On Linux posix_text itself (as "Is a directory (os error 21)"); on Windows the system's
// message for windows_code followed by " (os error N)".
std::string os_error_text(const std::string& posix_text, std::uint32_t windows_code);

}  // namespace velk::testing
