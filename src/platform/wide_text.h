// The one place where the core's UTF-8 text becomes the UTF-16 that the wide Windows calls
// take and back, where Windows-form paths become the long form those calls accept beyond
// MAX_PATH, and where a Windows error code becomes an Error. An interface of the platform
// layer for the code that only a Windows build has (the Win32 implementation, the WebView2
// window, the WinHTTP transfer). Windows only; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::platform::win32 {

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate (is not valid text).
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

// The value of an environment variable as valid text; nullopt when it is unset or not
// valid text.
std::optional<std::string> environment_variable(const wchar_t* name);

// The path as the file calls take it: made absolute against the current folder, "." and
// ".." resolved and "/" written as "\" (the long form turns off that processing in the
// system), then written as "\\?\C:\..." or "\\?\UNC\server\share\..." so that no MAX_PATH
// limit applies. A path already in the long form is kept as it is.
std::wstring to_system_path(std::string_view windows_path);

// The Windows-form UTF-8 text of a path the system gave, without the long form's prefix.
std::string from_system_path(std::wstring_view system_path);

// The kind of failure a Windows error code stands for.
ErrorKind kind_of_code(std::uint32_t code);
// The system's message for a Windows error code followed by " (os error N)", of the code's kind.
Error error_from_code(std::uint32_t code);
// error_from_code(GetLastError()).
Error last_error();

}  // namespace velk::platform::win32
