/*
 * Keeps emitted events in order under one mutex, so that a test can inspect copies of them or
 * block until enough of one name have arrived. Each emit wakes the waiters, which then count
 * again.
 */
#include "recording_event_sink.h"

#include <algorithm>

namespace velk::testing {

void RecordingEventSink::emit(std::string_view name, std::string payload)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), std::move(payload)});
    m_changed.notify_all();
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingEventSink::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& event : m_events)
        names.push_back(event.name);
    return names;
}

std::vector<std::string> RecordingEventSink::payloads(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> payloads;
    for (const auto& event : m_events)
        if (event.name == name)
            payloads.push_back(event.payload);
    return payloads;
}

// The caller must hold m_mutex; wait_for() does so whenever its predicate runs.
size_t RecordingEventSink::count_locked(std::string_view name) const
{
    return static_cast<size_t>(
        std::count_if(m_events.begin(), m_events.end(), [name](const Event& event) { return event.name == name; }));
}

bool RecordingEventSink::wait_for(std::string_view name, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Events recorded before the call count too, so this can return at once; false means the count
    // was still short at the timeout.
    return m_changed.wait_for(lock, timeout, [&] { return count_locked(name) >= count; });
}

}  // namespace velk::testing
