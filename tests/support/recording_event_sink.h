// RecordingEventSink: an EventSink for tests that keeps every event in emit order and lets
// a test wait until a given event has arrived. Any thread may emit and wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command/event_sink.h"

namespace velk::testing {

class RecordingEventSink final : public command::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };

    void emit(std::string_view name, std::string payload) override;

    std::vector<Event> events() const;
    std::vector<std::string> names() const;
    // The payloads of the events with that name, in order.
    std::vector<std::string> payloads(std::string_view name) const;

    // Blocks until `count` events with that name have been recorded; false when the
    // timeout passes first.
    bool wait_for(std::string_view name, size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    size_t count_locked(std::string_view name) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace velk::testing
