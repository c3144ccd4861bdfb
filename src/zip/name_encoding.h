// Entry names as text: the raw bytes of a ZIP name turned into UTF-8. Names flagged as UTF-8
// are checked and kept; all others are code page 437, the encoding the ZIP format assumes
// when no flag says otherwise. Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::zip {

// Code page 437 to UTF-8; bytes below 0x80 stay as they are.
std::string decode_cp437(std::string_view raw);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace velk::zip
