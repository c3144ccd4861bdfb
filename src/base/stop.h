// Stops: the way a broken invariant ends the thread that found it.
//
// stop() hands the message and the place of the failing check to the process's fatal-error
// handler, then ends the calling thread: on the main thread the process exits; on any other
// thread a ThreadStopped exception unwinds to the thread's entry, where run_stoppable()
// (or a task runner built on it) swallows it. Any thread may call stop(), several at once.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace velk {

using FatalHandler = std::function<void(std::string_view message, const std::source_location& where)>;

// Replaces (does not chain) the process-wide fatal-error handler.
void install_fatal_handler(FatalHandler handler);

// Marks the calling thread as the main thread: a stop there ends the process.
void mark_main_thread();
bool is_main_thread();

[[noreturn]] void stop(std::string_view message, const std::source_location& where = std::source_location::current());

// Thrown by stop() off the main thread; never caught anywhere but at a thread's entry.
struct ThreadStopped { };

// Runs body; a stop inside it ends only this body. Returns false when it stopped.
bool run_stoppable(const std::function<void()>& body);

// The exit code of a process ended by a stop on its main thread.
inline constexpr int kStopExitCode = 101;

}  // namespace velk
