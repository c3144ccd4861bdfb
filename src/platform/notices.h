// Notices: what the platform layer did on its own that belongs in the log, such as a Wine
// prefix updated because the Windows-side helper did not answer. Logging sits above this
// layer, so the core hands it one sink at start-up; until then notices go nowhere.
// Any thread may post; set_sink is meant for start-up and tests.
#pragma once

#include <functional>
#include <string>

namespace velk::platform::notices {

using Sink = std::function<void(const std::string& text)>;

// Replaces the sink; an empty one drops notices.
void set_sink(Sink sink);

// Hands text to the sink, if any. The sink runs on the posting thread.
void post(const std::string& text);

}  // namespace velk::platform::notices
