// Text conversions between the core's UTF-8 and the registry's UTF-16, and the
// case-insensitive comparison that registry key and value names use.
// Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace velk::platform::registry_text {

// UTF-8 to UTF-16; every byte that does not start a valid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The code unit the registry compares when it ignores case. Folds ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters, which covers the names installers write.
char16_t fold_case(char16_t unit);

// Case-insensitive order of names: folded code units first, then length.
int compare_ignoring_case(std::u16string_view left, std::u16string_view right);
bool equal_ignoring_case(std::u16string_view left, std::u16string_view right);

}  // namespace velk::platform::registry_text
