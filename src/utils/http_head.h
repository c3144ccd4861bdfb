// utils::http: the head of an HTTP response as both transfers hand it over (status and
// header fields of the final response), and the small text rules that read it. Pure
// functions; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::utils::http {

struct HeaderField {
    std::string name;
    std::string value;
};

struct ResponseHead {
    long status = 0;
    std::vector<HeaderField> fields;  // in the order they came, names as sent
};

// Spaces and tabs around the text, and a line end after it, removed.
std::string_view trim_header_text(std::string_view text);

// A number of decimal digits only (no sign, no space); nullopt for anything else or one
// that does not fit 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The status code of a status line ("HTTP/1.1 404 Not Found" -> 404); nullopt when the line
// is no status line, 0 when it is one without a readable code.
std::optional<long> parse_status_line(std::string_view line);

// "Name: value" of a trimmed line, the value trimmed; nullopt for a line without a colon.
std::optional<HeaderField> parse_header_field(std::string_view line);

// Reads a raw block of header lines (status line first, lines ended by CRLF or LF) into a
// head; later status lines (an interim answer before the final one) start it afresh.
ResponseHead parse_head_block(std::string_view block);

}  // namespace velk::utils::http
