#include "base/result.h"

#include <cerrno>
#include <cstring>

namespace velk {

ErrorKind Error::kind_of_errno(int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return ErrorKind::not_found;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return ErrorKind::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::permission;
    case ENOMEM:
        return ErrorKind::out_of_memory;
    case ECANCELED:
        return ErrorKind::cancelled;
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
        return ErrorKind::network;
    default:
        return ErrorKind::system;
    }
}

Error Error::from_errno(int code)
{
    return Error(kind_of_errno(code), std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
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
