#include "utils/daily_roller_sink.h"

#include <ctime>

#include "platform/file_system.h"
#include "platform/windows_path.h"

namespace velk::log {
namespace file_system = platform::file_system;

DailyRollerSink::DailyRollerSink(std::string path, std::string roller_pattern, int base, int count, Clock clock)
    : m_path(std::move(path))
    , m_roller_pattern(std::move(roller_pattern))
    , m_base(base)
    , m_count(count)
    , m_clock(std::move(clock))
{
    m_next_roll = next_midnight(m_clock());
}

DailyRollerSink::~DailyRollerSink() = default;

Result<std::shared_ptr<DailyRollerSink>> DailyRollerSink::create(std::string path, std::string roller_pattern, int base,
                                                                 int count, Clock clock)
{
    std::shared_ptr<DailyRollerSink> sink(
        new DailyRollerSink(std::move(path), std::move(roller_pattern), base, count, std::move(clock)));
    TRY(sink->open());
    return sink;
}

std::chrono::system_clock::time_point DailyRollerSink::next_midnight(std::chrono::system_clock::time_point time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += 1;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

Result<void> DailyRollerSink::open()
{
    if (auto folder = platform::windows_path::parent(m_path))
        TRY(file_system::create_directories(*folder));
    m_file = TRY(platform::open_for_writing(m_path, platform::WriteMode::append));
    return {};
}

std::string DailyRollerSink::rolled_path(int number) const
{
    std::string text = m_roller_pattern;
    if (auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

void DailyRollerSink::roll()
{
    if (m_file) {
        (void)m_file->close();
        m_file.reset();
    }
    int last = m_base + m_count - 1;
    (void)file_system::remove_file(rolled_path(last));
    // Counts down so that each target name is vacated first. With base 1 and count 3, .3 is
    // deleted, .2 becomes .3, .1 becomes .2, and the live file then takes .1.
    for (int number = last - 1; number >= m_base; --number) {
        if (file_system::exists(rolled_path(number)))
            (void)file_system::rename(rolled_path(number), rolled_path(number + 1));
    }
    (void)file_system::rename(m_path, rolled_path(m_base));
    // A failed reopen leaves the sink closed; the next roll tries again.
    auto reopened = platform::open_for_writing(m_path, platform::WriteMode::truncate);
    if (reopened.has_value())
        m_file = reopened.release_value();
}

void DailyRollerSink::sink_it_(const spdlog::details::log_msg& message)
{
    auto now = m_clock();
    if (now >= m_next_roll) {
        roll();
        // Counted from now, not from the old deadline, so several silent days cause one roll.
        m_next_roll = next_midnight(now);
    }
    // Without an open file, records are dropped until a later roll reopens it.
    if (!m_file)
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // Unbuffered: each record reaches the file at once, so an installer that is killed
    // keeps its log. A failed write (a full disk) loses only that record.
    (void)m_file->append(std::string_view(formatted.data(), formatted.size()));
}

void DailyRollerSink::flush_()
{
}

}  // namespace velk::log
