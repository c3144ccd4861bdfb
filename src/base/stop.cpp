/*
 * Reports a stop to the installed handler, or to stderr without one, then ends the process on the
 * main thread or unwinds another thread to run_stoppable.
 */
#include "base/stop.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace velk {
namespace {

std::mutex g_handler_mutex;
FatalHandler g_handler;
std::thread::id g_main_thread = std::this_thread::get_id();

}  // namespace

void install_fatal_handler(FatalHandler handler)
{
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
}

void mark_main_thread()
{
    g_main_thread = std::this_thread::get_id();
}

bool is_main_thread()
{
    return std::this_thread::get_id() == g_main_thread;
}

void stop(std::string_view message, const std::source_location& where)
{
    // Copied under the lock but called outside it, so a slow handler blocks no other thread and
    // may itself call stop().
    FatalHandler handler;
    {
        std::lock_guard lock(g_handler_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(message, where);
    else
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());

    // _Exit runs no destructors and may leave buffered output unwritten, hence the flush first.
    if (is_main_thread()) {
        std::fflush(nullptr);
        std::_Exit(kStopExitCode);
    }
    throw ThreadStopped{};
}

bool run_stoppable(const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (const ThreadStopped&) {
        // Other exceptions pass on to the caller.
        return false;
    }
}

}  // namespace velk
