// The two families of archive errors, worded the way the install session shows them:
// "invalid Zip archive: <detail>" for damaged input, "unsupported Zip archive: <detail>"
// for valid input this reader does not handle. Any thread may use them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::zip {

inline Error invalid_archive(std::string_view detail)
{
    return Error("invalid Zip archive: " + std::string(detail));
}

inline Error unsupported_archive(std::string_view detail)
{
    return Error("unsupported Zip archive: " + std::string(detail));
}

}  // namespace velk::zip
