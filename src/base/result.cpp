/*
 * Builds the display texts of system errors and of results without a value.
 */
#include "base/result.h"

#include <cstring>

namespace velk {

Error Error::from_errno(int code)
{
    // Code 2 gives "No such file or directory (os error 2)".
    return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

Error Error::from_error_code(const std::error_code& code)
{
    // Codes of other categories are not errno numbers, so strerror would name the wrong error.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return from_errno(code.value());
    return Error(code.message());
}

std::string debug_form(const Result<void>& result)
{
    if (result.has_value())
        return "Ok(())";
    return "Err(" + result.error().message() + ")";
}

}  // namespace velk
