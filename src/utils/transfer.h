// utils::http's seam to the HTTP library: one request sent, its final response's head and
// body handed to a sink as they arrive. transfer_curl.cpp implements it on libcurl (Linux),
// transfer_winhttp.cpp on WinHTTP (Windows); nothing else in the core includes either
// library. Both speak alike: redirects followed (at most 10, http and https only), TLS
// verified against the system's trust, proxies as the system sets them, no decoding of a
// compressed body, the limits of TransferLimits, and failures in the same words.
//
// Threads: perform() blocks the calling thread and calls the sink on it, never after it
// returns. Transfers on different threads are independent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/http.h"
#include "utils/http_head.h"

namespace velk::utils::http {

struct TransferRequest {
    // "GET" or "POST".
    std::string method = "GET";
    std::string url;
    // Sent as given, "Name: value" each; nothing else goes out but what the protocol needs
    // (Host, a Content-Length for a body): no User-Agent, no Accept-Encoding.
    std::vector<std::string> headers;
    // When above 0: "Range: bytes=<resume_offset>-".
    std::uint64_t resume_offset = 0;
    // The body of a POST (with its Content-Type among the headers).
    std::string body;
    // true: the body is read until the connection closes (or the sink stops it), whatever
    // Content-Length says, for a sink that checks the length itself; it suits a request
    // that sends "Connection: close". WinHTTP always goes by the response's framing, which
    // ends a body no later than such a sink does.
    bool read_to_close = false;
};

// Receives one response. Any callback may answer false to end the transfer at once (a
// failure it keeps, a cancel, or the end of a body whose length it knows); an exception
// from a callback ends the transfer and leaves perform() after the library is cleaned up.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final response's head: after interim answers, and after the redirects that were
    // followed. Comes once, before any body.
    virtual bool on_head(const ResponseHead& head) = 0;
    // The next piece of the body, as the library hands it over (any size above 0).
    virtual bool on_body(std::span<const char> piece) = 0;
};

struct TransferOutcome {
    enum class Kind {
        // The response ended (see read_to_close).
        completed,
        // A callback of the sink answered false.
        stopped_by_sink,
        // The library or a limit ended it; detail says why.
        failed,
    };
    Kind kind = Kind::completed;
    // Whether the sink got the head: a failure before it means no response (connection, TLS,
    // redirects, response_timeout), after it a body that broke off.
    bool response_arrived = false;
    // For failed: the reason in libcurl's words ("Timeout was reached: no data for 30000
    // ms", "Couldn't connect to server", ...), whichever library ran, for the log.
    std::string detail;
};

// Sends request and feeds the response to sink, holding limits.response_timeout,
// limits.read_timeout and limits.minimum_rate over limits.low_speed_window (the other
// limits are the sink's).
TransferOutcome perform(const TransferRequest& request, const TransferLimits& limits, ResponseSink& sink);

}  // namespace velk::utils::http
