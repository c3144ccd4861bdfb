#include "platform/notices.h"

#include <memory>
#include <mutex>

namespace velk::platform::notices {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;

}  // namespace

void set_sink(Sink sink)
{
    auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_sink = std::move(shared);
}

void post(const std::string& text)
{
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    // Outside the lock: a sink may take time (a log file) and must not hold up set_sink.
    if (sink)
        (*sink)(text);
}

}  // namespace velk::platform::notices
