#include "utils/daily_roller_sink.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace velk::log {
namespace fs = std::filesystem;

DailyRollerSink::DailyRollerSink(fs::path path, std::string roller_pattern, int base, int count, Clock clock)
    : m_path(std::move(path)),
      m_roller_pattern(std::move(roller_pattern)),
      m_base(base),
      m_count(count),
      m_clock(std::move(clock))
{
    m_next_roll = next_midnight(m_clock());
}

DailyRollerSink::~DailyRollerSink()
{
    if (m_file)
        std::fclose(m_file);
}

Result<std::shared_ptr<DailyRollerSink>> DailyRollerSink::create(fs::path path, std::string roller_pattern, int base,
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
    std::tm local {};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += 1;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

Result<void> DailyRollerSink::open()
{
    std::error_code error;
    if (m_path.has_parent_path())
        fs::create_directories(m_path.parent_path(), error);
    if (error)
        return Error::from_error_code(error);
    m_file = std::fopen(m_path.c_str(), "ab");
    if (!m_file)
        return Error::from_errno(errno);
    return {};
}

fs::path DailyRollerSink::rolled_path(int number) const
{
    std::string text = m_roller_pattern;
    if (auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

void DailyRollerSink::roll()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    std::error_code ignored;
    int last = m_base + m_count - 1;
    fs::remove(rolled_path(last), ignored);
    for (int number = last - 1; number >= m_base; --number) {
        if (fs::exists(rolled_path(number), ignored))
            fs::rename(rolled_path(number), rolled_path(number + 1), ignored);
    }
    fs::rename(m_path, rolled_path(m_base), ignored);
    // A failed reopen leaves the sink closed; the next roll tries again.
    m_file = std::fopen(m_path.c_str(), "wb");
}

void DailyRollerSink::sink_it_(const spdlog::details::log_msg& message)
{
    auto now = m_clock();
    if (now >= m_next_roll) {
        roll();
        m_next_roll = next_midnight(now);
    }
    if (!m_file)
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), m_file);
    // Each record reaches the file at once: an installer that is killed keeps its log.
    std::fflush(m_file);
}

void DailyRollerSink::flush_()
{
    if (m_file)
        std::fflush(m_file);
}

}  // namespace velk::log
