// The line protocol between the Linux platform layer and the Windows-side helper program
// (velk-win32-helper.exe). Requests arrive on the helper's standard input, answers leave on
// its standard output, one line each, fields separated by single blanks; docs/win32-helper.md
// describes every request. This header holds only the field encoding, shared by both sides.
// Pure text functions; any thread may call them.
#pragma once

#include <cstddef>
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
// The inverse of encode_text; nullopt for a malformed escape and for a NUL: no text of the
// protocol (a path, a command line, a value name) can hold one, and the Windows side would
// read only what comes before it.
std::optional<std::string> decode_text(std::string_view field);

// Bytes as lower-case hex digit pairs; "-" for none.
std::string encode_bytes(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_bytes(std::string_view field);

// The blank-separated fields of one line (without its line end).
std::vector<std::string_view> split_fields(std::string_view line);

// A decimal unsigned 32-bit number; nullopt for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view field);

// Cuts a byte stream into lines ending in "\n" (a "\r" before it dropped), in time linear in
// the bytes however long a line grows: each byte is looked at once. One thread uses an object.
class LineReader {
public:
    void append(std::string_view bytes) { m_pending.append(bytes); }
    // The next whole line, without its end; nullopt until one has arrived.
    std::optional<std::string> next_line();

private:
    std::string m_pending;
    std::size_t m_start = 0;  // where the next line begins in m_pending
    std::size_t m_scanned = 0;  // bytes from m_start already known to hold no line end
};

}  // namespace velk::platform::helper_protocol
