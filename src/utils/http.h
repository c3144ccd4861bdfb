// utils::http: the single HTTP transfer of a package download, on the system's HTTP library
// behind one seam (utils/transfer.h): libcurl on Linux, WinHTTP on Windows.
// Log target "velk_lumora_lib::utils::http".
//
// download_to_file() sends one GET and appends the body to a temporary file, resuming from
// the size that file already has. Progress goes out through a callback, thinned by two
// values shared by every transfer of the process: the last percentage reported and whether
// a transfer of unknown size has reported yet.
//
// Nothing the server says is taken on trust: a partial answer must be the part that was asked
// for, the body must be exactly as long as announced, and a partial file is continued only
// while the package on the server is still the one it came from (its validator, kept in a
// side file beside the temporary file, goes out as If-Range).
//
// Threads: a transfer blocks the calling thread (the install session's). The two shared
// values assume one transfer at a time, as the install session runs them; concurrent
// transfers are safe but would thin each other's reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::utils::http {

// The failure text of a transfer that got no response or whose body broke off.
inline constexpr std::string_view kNetworkError = "BACKEND.NETWORK_ERROR";

// Header names, media types and host names compare without regard to ASCII case.
bool equals_ignoring_case(std::string_view left, std::string_view right);

struct TransferLimits {
    // From starting the request to the end of the final response's headers (connection,
    // TLS and redirects included).
    std::chrono::milliseconds response_timeout{std::chrono::seconds(30)};
    // The longest wait for the next piece of the body.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
    // A body that arrives slower than minimum_rate bytes per second over a whole
    // low_speed_window fails, however steadily it trickles.
    std::uint64_t minimum_rate = 1024;
    std::chrono::milliseconds low_speed_window{std::chrono::seconds(60)};
    // The most a body of unknown length may bring.
    std::uint64_t unknown_size_cap = std::uint64_t{16} << 30;
    // What must stay free on the temporary file's disk after the body (known length), or at
    // every point of the transfer (unknown length).
    std::uint64_t free_space_reserve = std::uint64_t{64} << 20;
};

// Called with a percentage of the whole file, or nullopt when the size is unknown.
using ProgressReport = std::function<void(std::optional<std::uint32_t> percentage)>;

// GETs url (following up to 10 redirects, TLS verified against the system's trust store,
// proxies as the system sets them: the usual environment variables on Linux, the system's
// settings on Windows) with "Accept: */*" and "Connection: close".
// When temporary_path (Windows form) already holds S > 0 bytes, asks for "Range: bytes=S-"
// (with "If-Range: <validator>" when validator_path(temporary_path) holds one) and appends.
// The partial file is started afresh (emptied, its validator dropped) when the server
// answers such a request with a whole body (2xx other than 206), answers 416, answers 206
// with a Content-Range that does not start at S or with another validator, or sends more
// than it announced; a new validator is kept whenever the file starts at 0 (the ETag unless
// weak, else Last-Modified). The body is handled in blocks of at most 8192 bytes; after each
// block, report is called when the whole-number percentage changed (size known) or once per
// process (size unknown). The size is known from a Content-Length of decimal digits (or, for
// a 206, the Content-Range total); any other Content-Length means "size unknown".
//
// Success: the body is complete in temporary_path (exactly the announced size when one was
// announced) and the validator side file is gone. Failure texts:
//   kNetworkError  no response within limits.response_timeout, a connection or TLS
//                  failure (logged "http connect failed: ..."), or a body read that failed,
//                  waited longer than limits.read_timeout, ran slower than
//                  limits.minimum_rate for limits.low_speed_window, ended before or ran past
//                  the announced size, ran past limits.unknown_size_cap, or answered a
//                  resumed request with the wrong part or another package (logged
//                  "http read failed: ...");
//   "http code: 404 Not Found"  any status outside 200..299, and 206 to a request without
//                  Range (nothing is written);
//   platform::file_system::disk_full_error()  ("No space left on device (os error 28)" on
//                  Linux) the rest of the body would leave less than
//                  limits.free_space_reserve free on the disk;
//   the operating system's text  the temporary file cannot be opened or written.
Result<void> download_to_file(std::string_view url, std::string_view temporary_path, const ProgressReport& report,
                              const TransferLimits& limits = {});

// The side file beside temporary_path that holds the validator of its partial body.
std::string validator_path(std::string_view temporary_path);

// "404 Not Found": the status code and its standard reason phrase; the code alone when
// the code has none.
std::string status_text(long status);

}  // namespace velk::utils::http
