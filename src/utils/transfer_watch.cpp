#include "utils/transfer_watch.h"

#include <algorithm>

namespace velk::utils::http {

TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point start)
    : m_limits(limits)
    , m_start(start)
    , m_window_minimum(limits.minimum_rate *
                       static_cast<std::uint64_t>(std::max<std::int64_t>(limits.low_speed_window.count(), 0)) / 1000)
{
}

void TransferWatch::head_arrived(Clock::time_point now)
{
    m_response_arrived = true;
    m_last_activity = now;
}

void TransferWatch::body_arrived(std::uint64_t bytes, Clock::time_point now)
{
    m_received += bytes;
    m_last_activity = now;
}

std::optional<std::string> TransferWatch::broken_limit(Clock::time_point now)
{
    if (!m_response_arrived)
        return now >= m_start + m_limits.response_timeout ? std::optional(timeout_detail()) : std::nullopt;
    if (now >= m_last_activity + m_limits.read_timeout)
        return timeout_detail();
    if (!m_window_start) {
        m_window_start = now;
        m_window_first_byte = m_received;
    } else if (now - *m_window_start >= m_limits.low_speed_window) {
        if (m_received - m_window_first_byte < m_window_minimum)
            return "Operation too slow: less than " + std::to_string(m_limits.minimum_rate) +
                   " bytes/sec transferred the last " + std::to_string(m_limits.low_speed_window.count()) + " ms";
        m_window_start = now;
        m_window_first_byte = m_received;
    }
    return std::nullopt;
}

std::string TransferWatch::timeout_detail() const
{
    if (!m_response_arrived)
        return "Timeout was reached: no response within " + std::to_string(m_limits.response_timeout.count()) + " ms";
    return "Timeout was reached: no data for " + std::to_string(m_limits.read_timeout.count()) + " ms";
}

TransferWatch::Clock::time_point TransferWatch::next_check() const
{
    if (!m_response_arrived)
        return m_start + m_limits.response_timeout;
    Clock::time_point deadline = m_last_activity + m_limits.read_timeout;
    if (m_window_start)
        deadline = std::min(deadline, *m_window_start + m_limits.low_speed_window);
    return deadline;
}

}  // namespace velk::utils::http
