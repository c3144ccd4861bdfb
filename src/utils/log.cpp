/*
 * Holds the process's single set of log sinks and its root level, and passes each accepted record
 * to the sinks in turn. The state is built on first use and guarded by a shared mutex: write() and
 * is_installed() share it, while install() and reset() take it exclusively, so the sinks never
 * change under a record being written.
 */
#include "utils/log.h"

#include <mutex>
#include <shared_mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

namespace velk::log {
namespace {

struct Installed {
    std::shared_mutex mutex;
    // Several writers can be inside one sink at the same time, since write() holds the mutex only
    // shared; a sink must therefore do its own locking.
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    Level root_level = Level::Info;
    bool installed = false;
};

Installed& installed()
{
    static Installed instance;
    return instance;
}

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Trace:
        return spdlog::level::trace;
    }
    return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}

void write(Level level, std::string_view target, std::string_view message)
{
    auto& state = installed();
    std::shared_lock lock(state.mutex);
    // A higher number is more detailed: with root level Info (2), Debug (3) is dropped and Warn
    // (1) passes.
    if (!state.installed || level > state.root_level)
        return;
    // The record only refers to the caller's target and message without copying them, so both must
    // outlive the loop below.
    spdlog::details::log_msg record(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                    spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : state.sinks) {
        try {
            sink->log(record);
        } catch (...) {
            // A sink that cannot write (full disk, closed console) must not take the caller down.
        }
    }
}

void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, Level root_level)
{
    auto& state = installed();
    std::unique_lock lock(state.mutex);
    state.sinks = std::move(sinks);
    state.root_level = root_level;
    state.installed = true;
}

void reset()
{
    auto& state = installed();
    std::unique_lock lock(state.mutex);
    // The exclusive lock keeps write() out, so earlier records are flushed before the sinks are
    // released.
    for (const auto& sink : state.sinks)
        sink->flush();
    state.sinks.clear();
    state.installed = false;
}

bool is_installed()
{
    auto& state = installed();
    std::shared_lock lock(state.mutex);
    return state.installed;
}

}  // namespace velk::log
