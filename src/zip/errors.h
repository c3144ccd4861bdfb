// The families of archive errors, worded the way the install session shows them:
// "invalid Zip archive: <detail>" for damaged input, "unsupported Zip archive: <detail>"
// for valid input this reader does not handle, and the memory an archive or a decoder could
// not get. Any thread may use them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::zip {

inline Error invalid_archive(std::string_view detail)
{
    return Error(ErrorKind::damaged, "invalid Zip archive: " + std::string(detail));
}

inline Error unsupported_archive(std::string_view detail)
{
    return Error(ErrorKind::unsupported, "unsupported Zip archive: " + std::string(detail));
}

// The working memory of a decoder that could not be had; method names it as in
// "cannot set up the deflate decoder: out of memory".
inline Error decoder_out_of_memory(std::string_view method)
{
    return Error(ErrorKind::out_of_memory, "cannot set up the " + std::string(method) + " decoder: out of memory");
}

// Any other allocation of the reader or of an extraction that failed.
inline Error not_enough_memory()
{
    return Error(ErrorKind::out_of_memory, "not enough memory");
}

}  // namespace velk::zip
