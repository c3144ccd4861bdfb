// utils::http: the single HTTP transfer of a package download, on libcurl.
// Log target "velk_lumora_lib::utils::http".
//
// download_to_file() sends one GET and appends the body to a temporary file, resuming from
// the size that file already has. Progress goes out through a callback, thinned by two
// values shared by every transfer of the process: the last percentage reported and whether
// a transfer of unknown size has reported yet.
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

struct TransferLimits {
    // From starting the request to the end of the final response's headers (connection,
    // TLS and redirects included).
    std::chrono::milliseconds response_timeout{std::chrono::seconds(30)};
    // The longest wait for the next piece of the body.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
};

// Called with a percentage of the whole file, or nullopt when the size is unknown.
using ProgressReport = std::function<void(std::optional<std::uint32_t> percentage)>;

// GETs url (following up to 10 redirects, TLS verified against the system's trust store,
// proxies from the usual environment variables) with "Accept: */*" and "Connection: close".
// When temporary_path (Windows form) already holds S > 0 bytes, asks for "Range: bytes=S-"
// and appends; a server that answers such a request with 200 gets a fresh file instead.
// The body is handled in blocks of at most 8192 bytes; after each block, report is called
// when the whole-number percentage changed (size known) or once per process (size unknown).
//
// Success: the body is complete in temporary_path. Failure texts:
//   kNetworkError  no response within limits.response_timeout, a connection or TLS
//                  failure (logged "http connect failed: ..."), or a body read that failed
//                  or waited longer than limits.read_timeout (logged "http read failed: ...");
//   "http code: 404 Not Found"  any status outside 200..299 (nothing is written);
//   the operating system's text  the temporary file cannot be opened or written.
Result<void> download_to_file(std::string_view url, std::string_view temporary_path, const ProgressReport& report,
                              const TransferLimits& limits = {});

// "404 Not Found": the status code and its standard reason phrase; the code alone when
// the code has none.
std::string status_text(long status);

// Test hook: puts the two process-wide reporting values back to their start (0, false), as
// at the start of a process. The product never calls it.
void reset_progress_marks_for_testing();

}  // namespace velk::utils::http
