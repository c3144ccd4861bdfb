// utils::http: the clock of one transfer, shared by both libraries' loops so that the limits
// mean the same on every platform. It tells when a limit is broken and how long a loop may
// wait before it must look again: the time to the final response's head, then the time
// between two pieces of the body, and the body's rate over each low-speed window (a trickle
// of a byte a second never trips the read timeout, yet fails on the rate).
// Threads: one transfer's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/http.h"

namespace velk::utils::http {

class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;

    TransferWatch(const TransferLimits& limits, Clock::time_point start);

    // The head arrived; from now on the body's limits apply.
    void head_arrived(Clock::time_point now);
    void body_arrived(std::uint64_t bytes, Clock::time_point now);
    bool response_arrived() const { return m_response_arrived; }

    // The broken limit in libcurl's words ("Timeout was reached: ...", "Operation too slow:
    // ..."), or nullopt while all hold. Call it whenever the loop wakes.
    std::optional<std::string> broken_limit(Clock::time_point now);

    // The text of the timeout of the phase the transfer is in, for a library that timed out
    // by itself.
    std::string timeout_detail() const;

    // The moment by which broken_limit must be asked again.
    Clock::time_point next_check() const;

private:
    const TransferLimits& m_limits;
    const Clock::time_point m_start;
    const std::uint64_t m_window_minimum;
    bool m_response_arrived = false;
    Clock::time_point m_last_activity;
    std::uint64_t m_received = 0;
    std::optional<Clock::time_point> m_window_start;
    std::uint64_t m_window_first_byte = 0;
};

}  // namespace velk::utils::http
