// EventSink: where the core's events ("install_item_update", "install_all_done",
// "install_error", "language") leave for the page. Each shell implements it and delivers
// events in the order emit() was called; emit() never blocks for long and may be called
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velk::command {

class EventSink {
public:
    virtual ~EventSink() = default;
    // payload is compact JSON text.
    virtual void emit(std::string_view name, std::string payload) = 0;
};

}  // namespace velk::command
