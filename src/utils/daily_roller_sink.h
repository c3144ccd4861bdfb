// DailyRollerSink: the log file that rolls at the first record after each local midnight.
//
// On a roll the current file becomes <roller>.<base>, <roller>.<base> becomes
// <roller>.<base+1> and so on; what would pass <base+count-1> is deleted; nothing is
// compressed. Paths are Windows form and go through the platform file objects. The clock is
// injected so tests can live through many days in a moment. Thread-safe (spdlog's
// base_sink with a mutex).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "base/result.h"
#include "platform/file.h"

namespace velk::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class DailyRollerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // roller_pattern holds "{}" where the roll number goes ("…\app.log.{}").
    // Opens (creating the folder) the file at path for appending; an error when that fails.
    static Result<std::shared_ptr<DailyRollerSink>> create(std::string path, std::string roller_pattern, int base,
                                                           int count, Clock clock);
    ~DailyRollerSink() override;

    // The first local midnight strictly after time.
    static std::chrono::system_clock::time_point next_midnight(std::chrono::system_clock::time_point time);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    DailyRollerSink(std::string path, std::string roller_pattern, int base, int count, Clock clock);
    Result<void> open();
    void roll();
    std::string rolled_path(int number) const;

    std::string m_path;
    std::string m_roller_pattern;
    int m_base;
    int m_count;
    Clock m_clock;
    std::chrono::system_clock::time_point m_next_roll;
    std::unique_ptr<platform::WritableFile> m_file;
};

}  // namespace velk::log
