// The image protocol: how the page's logo addresses (the image address prefix followed by a
// Windows-form file path) are answered with the file's bytes.
//
// Only regular files of at most kMaxImageBytes whose path ends exactly (case-sensitively) in
// ".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg" or ".ico" are served. Synchronous; any
// thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::utils::image_protocol {

// A logo is a few kilobytes; the limit keeps a huge file that merely has an image ending
// from being read whole into memory.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{8} * 1024 * 1024;

struct ImageResponse {
    int status = 400;
    std::optional<std::string> content_type;  // set only with status 200
    std::string body;
};

// Answers one request. `request_path` is the address's path as the shell received it: a
// "/" followed by the Windows-form file path, still percent-encoded, optionally followed
// by "?" and a query (which is ignored). An empty path counts as "/".
// Answers 200 with the image's content type and the file's bytes; 400 with an empty body
// when the decoded path holds a control character (a NUL included), is shorter than five
// characters (its "/" included), its ending is not in the table, or the file is not a
// regular file of at most kMaxImageBytes that can be read. A relative path is taken relative to the
// process's current folder.
ImageResponse handle_request(std::string_view request_path);

// True when a decoded path holds a control character (bytes 0x00-0x1F and 0x7F): it names
// no file a page may ask for, and a NUL would end the name where the file is opened while a
// test of its ending still saw the text after it. The harness's own files follow this rule.
bool has_control_character(std::string_view text);

// Replaces every "%XX" (two hexadecimal digits) by the byte it names; anything else,
// including "+" and a "%" without two digits after it, stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace velk::utils::image_protocol
