// Wine's registry hive text format (system.reg, user.reg, userdef.reg): reading it the way
// wineserver loads it, and writing keys and values the way wineserver saves them.
//
// Reading never fails: a file without the "WINE REGISTRY Version 2" header is an empty hive
// (wineserver refuses such a file), and a line that does not parse is skipped.
// Names are UTF-16 as the registry keeps them; key paths are relative to the hive's root,
// components separated by one backslash. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::registry_hive {

inline constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

struct Value {
    std::u16string name;  // empty for the key's default value ("@=")
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const Value&) const = default;
};

// One "[path] seconds" block of a hive file.
struct KeyBlock {
    std::u16string path;
    // 100-ns ticks since 1601 from "#time=", else from the seconds after "]".
    std::optional<std::uint64_t> modified;
    std::optional<std::u16string> class_name;  // "#class="
    bool is_link = false;  // "#link"
    std::vector<Value> values;  // file order
};

struct ParsedHive {
    bool has_header = false;
    std::optional<std::string> arch;  // "win32" or "win64" from "#arch="
    std::vector<KeyBlock> keys;  // file order; a key named twice appears twice
};

ParsedHive parse(std::string_view text);

// Splits a key path at backslashes, dropping empty components.
std::vector<std::u16string> split_path(std::u16string_view path);

// What a hive holds at one key path (components compared without regard to case).
struct KeyContents {
    bool exists = false;  // named by a block, or a parent of one; the root always exists
    std::vector<Value> values;  // later definitions of a name replace earlier ones
};
KeyContents find_key(std::string_view text, const std::vector<std::u16string>& path);

// Decodes an escaped string that runs to `delimiter`: the text and the number of chars
// used, delimiter included; nullopt when the delimiter is missing.
struct DecodedString {
    std::u16string text;
    size_t used = 0;
};
std::optional<DecodedString> decode_string(std::string_view text, char delimiter);

// Escapes text as Wine writes it; `escaped` names the two extra characters that get a
// backslash ("\"\"" in value names and data, "[]" in key paths).
std::string encode_string(std::u16string_view text, std::string_view escaped);

// The line(s) of one value as Wine writes them, without the final line feed.
std::string format_value(const Value& value);

// FILETIME ticks <-> Unix seconds.
std::uint64_t filetime_from_unix_seconds(std::uint64_t seconds);
std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime);

}  // namespace velk::platform::registry_hive
