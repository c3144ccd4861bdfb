#include "platform/windows_side.h"

#include <thread>
#include <utility>

namespace velk::platform::windows_side {

Preparation::Preparation(std::function<bool()> needed, std::function<Result<void>()> work)
    : m_needed(std::move(needed))
    , m_work(std::move(work))
{
}

Preparation::~Preparation()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return !m_running; });
}

bool Preparation::start_in_background()
{
    std::lock_guard lock(m_mutex);
    // Asked under the lock, so a start never sees a half-done preparation as "needed" again.
    if (m_running || !m_needed())
        return false;
    m_running = true;
    m_failure.reset();
    std::thread([this] {
        Result<void> outcome = m_work();
        std::lock_guard done(m_mutex);
        if (outcome.is_error())
            m_failure = outcome.release_error();
        m_running = false;
        m_ended.notify_all();
    }).detach();
    return true;
}

Result<void> Preparation::wait()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return !m_running; });
    if (m_failure)
        return *m_failure;
    return {};
}

}  // namespace velk::platform::windows_side
