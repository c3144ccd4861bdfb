#include "os_error_text.h"

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace velk::testing {

std::string os_error_text([[maybe_unused]] const std::string& posix_text, [[maybe_unused]] std::uint32_t windows_code)
{
#ifdef _WIN32
    return platform::win32::error_from_code(windows_code).message();
#else
    return posix_text;
#endif
}

}  // namespace velk::testing
