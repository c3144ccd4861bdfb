// The line protocol between the Linux platform layer and the Windows-side helper program
// (velk-win32-helper.exe). Requests arrive on the helper's standard input, answers leave on
// its standard output, one line each, fields separated by single blanks; docs/win32-helper.md
// describes every request. This header holds only the field encoding, shared by both sides.
// Pure text functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::helper_protocol {

// The protocol's version, answered to "hello".
inline constexpr int kVersion = 1;

// A text field: "-" for the empty text; otherwise the text with '%', '-' at the start, and
// every byte below 0x21 written as "%XX" (two upper-case hex digits), so that a field never
// holds a blank or a line end.
std::string encode_text(std::string_view text);
// The inverse of encode_text; nullopt for a malformed escape.
std::optional<std::string> decode_text(std::string_view field);

// Bytes as lower-case hex digit pairs; "-" for none.
std::string encode_bytes(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_bytes(std::string_view field);

// The blank-separated fields of one line (without its line end).
std::vector<std::string_view> split_fields(std::string_view line);

// A decimal unsigned 32-bit number; nullopt for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view field);

}  // namespace velk::platform::helper_protocol
