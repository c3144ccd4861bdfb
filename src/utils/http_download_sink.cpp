#include "utils/http_download_sink.h"

#include <algorithm>
#include <atomic>

#include "platform/file.h"
#include "platform/file_system.h"
#include "utils/log.h"

namespace velk::utils::http {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::http"};

// The unit in which the body is written and progress is reported.
constexpr std::size_t kBlockSize = 8192;
// Blocks go to the file through this buffer so that a large package costs few write calls.
constexpr std::size_t kFileBufferSize = std::size_t{256} * 1024;
// How often (in bytes) the free space is looked at while a body of unknown size grows.
constexpr std::uint64_t kSpaceCheckInterval = 8 << 20;

// Shared by every transfer of the process run (see utils/http.h); only the session thread
// transfers, the atomics merely keep the test hook well-defined.
std::atomic<std::uint32_t> g_last_percentage{0};
std::atomic<bool> g_unknown_size_mark{false};

}  // namespace

Error read_failed(std::string_view detail)
{
    kLog.error("http read failed: {}", detail);
    return Error(ErrorKind::network, std::string(kNetworkError));
}

DownloadSink::DownloadSink(std::string_view temporary_path, const PartialFile& partial, const ProgressReport& report,
                           const TransferLimits& limits)
    : m_temporary_path(temporary_path)
    , m_range_requested(partial.size > 0)
    , m_resume_offset(partial.size)
    , m_sent_validator(partial.validator)
    , m_report(report)
    , m_limits(limits)
{
}

DownloadSink::~DownloadSink()
{
    close_file();
}

void DownloadSink::reset_progress_marks()
{
    g_last_percentage.store(0, std::memory_order_relaxed);
    g_unknown_size_mark.store(false, std::memory_order_relaxed);
}

DownloadSink::Head DownloadSink::read_head(const ResponseHead& response)
{
    Head head;
    head.status = response.status;
    for (const HeaderField& field : response.fields) {
        if (equals_ignoring_case(field.name, "Content-Length")) {
            // Two lengths that disagree are no length at all.
            if (head.content_length && *head.content_length != field.value)
                head.content_length = "";
            else
                head.content_length = field.value;
        } else if (equals_ignoring_case(field.name, "Content-Range")) {
            head.content_range = field.value;
        } else if (equals_ignoring_case(field.name, "ETag")) {
            head.etag = field.value;
        } else if (equals_ignoring_case(field.name, "Last-Modified")) {
            head.last_modified = field.value;
        }
    }
    return head;
}

// The final response's head: decide whether there is a body to keep.
bool DownloadSink::on_head(const ResponseHead& response)
{
    m_head = read_head(response);
    if (m_head.status < 200 || m_head.status > 299) {
        if (m_head.status == 416 && m_resume_offset > 0)
            restart_partial_file(m_temporary_path, "resume not possible");
        return fail(Error(ErrorKind::network, "http code: " + status_text(m_head.status)));
    }
    if (m_head.status == 206 ? !accept_partial_content() : !accept_whole_body())
        return false;
    m_received = m_resume_offset;
    if (!enough_space() || !open_file())
        return false;
    return !stop_at_announced_end();
}

bool DownloadSink::on_body(std::span<const char> piece)
{
    // A body that runs past its announced end has lost its framing; what came before the
    // excess cannot be trusted either.
    std::uint64_t limit = m_total.value_or(m_limits.unknown_size_cap);
    if (piece.size() > limit - std::min(limit, m_received)) {
        return fail_and_restart(m_total ? "body longer than the announced " + std::to_string(*m_total) + " bytes"
                                        : "body of unknown size longer than " + std::to_string(limit) + " bytes");
    }
    for (size_t offset = 0; offset < piece.size(); offset += kBlockSize) {
        if (!write_block(piece.data() + offset, std::min(kBlockSize, piece.size() - offset)))
            return false;
    }
    // Without a size the space is watched as the body grows.
    if (!m_total && m_received >= m_next_space_check) {
        m_next_space_check = m_received + kSpaceCheckInterval;
        if (!enough_space())
            return false;
    }
    return !stop_at_announced_end();
}

Result<void> DownloadSink::complete()
{
    TRY(flush());
    std::unique_ptr<platform::WritableFile> file = std::move(m_file);
    TRY(file->close());
    // What arrived is a prefix of the package all the same, so it stays for a resume.
    if (m_total && m_received != *m_total)
        return read_failed("body ended at " + std::to_string(m_received) + " of " + std::to_string(*m_total) +
                           " bytes");
    drop_validator(m_temporary_path);
    return {};
}

bool DownloadSink::fail(Error error)
{
    m_failure = std::move(error);
    return false;
}

// The partial file is no prefix of the package (or cannot be known to be one): resuming
// would fail the same way forever, or splice two packages, so the next attempt starts the
// file afresh.
bool DownloadSink::fail_and_restart(std::string_view detail)
{
    close_file();
    m_failure = read_failed(detail);
    restart_partial_file(m_temporary_path, "partial file dropped");
    return false;
}

// A 206 is the rest of the partial file only when it was asked for, starts where the file
// ends and comes from the package the file came from.
bool DownloadSink::accept_partial_content()
{
    if (!m_range_requested) {
        kLog.info("partial content to a request for the whole file");
        return fail(Error(ErrorKind::network, "http code: " + status_text(m_head.status)));
    }
    PartialAnswer answer{m_head.content_range, m_head.content_length, m_head.etag, m_head.last_modified};
    auto total = continued_total(answer, m_resume_offset, m_sent_validator);
    if (!total)
        return fail_and_restart(total.error().message());
    m_total = total.value();
    return true;
}

// The whole file came back: whatever the temporary file held is replaced.
bool DownloadSink::accept_whole_body()
{
    if (m_resume_offset > 0) {
        kLog.info("resume not supported by server, download restarts at: 0");
        m_resume_offset = 0;
    }
    m_total = parse_decimal(m_head.content_length.value_or(""));
    if (auto kept = keep_validator(m_temporary_path, strong_validator(m_head.etag, m_head.last_modified)); !kept)
        return fail(kept.release_error());
    return true;
}

bool DownloadSink::enough_space()
{
    std::optional<std::uint64_t> available = platform::file_system::available_space(m_temporary_path);
    if (!available)
        return true;
    std::uint64_t needed = m_total ? *m_total - m_received : 0;
    if (needed <= *available && m_limits.free_space_reserve <= *available - needed)
        return true;
    kLog.error("not enough free space for the download: {} bytes to come, {} bytes free, {} bytes to keep free", needed,
               *available, m_limits.free_space_reserve);
    return fail(platform::file_system::disk_full_error());
}

bool DownloadSink::open_file()
{
    // A link planted under the temporary name must not carry the body elsewhere.
    auto opened = platform::open_for_writing(
        m_temporary_path, m_resume_offset > 0 ? platform::WriteMode::append : platform::WriteMode::truncate,
        {.no_follow = true});
    if (!opened)
        return fail(opened.release_error());
    m_file = opened.release_value();
    m_pending.reserve(kFileBufferSize);
    m_next_space_check = m_received + kSpaceCheckInterval;
    return true;
}

// The body ends where its announced length says, not where the server closes: a server that
// keeps the connection open after the last byte must not stall the transfer.
bool DownloadSink::stop_at_announced_end()
{
    m_body_complete = m_total && m_received == *m_total;
    return m_body_complete;
}

bool DownloadSink::write_block(const char* data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    if (m_pending.size() >= kFileBufferSize) {
        if (auto flushed = flush(); !flushed)
            return fail(flushed.release_error());
    }
    m_received += size;
    report_progress();
    return true;
}

void DownloadSink::report_progress()
{
    if (m_total) {
        // A total of 0 with bytes received cannot happen (the body stops at its announced
        // length); it reads as complete rather than dividing by zero.
        std::uint64_t percentage = *m_total == 0 ? 100 : m_received * 100 / *m_total;
        auto value = static_cast<std::uint32_t>(std::min<std::uint64_t>(percentage, UINT32_MAX));
        if (value != g_last_percentage.load(std::memory_order_relaxed)) {
            g_last_percentage.store(value, std::memory_order_relaxed);
            m_report(value);
        }
    } else if (!g_unknown_size_mark.load(std::memory_order_relaxed)) {
        m_report(std::nullopt);
    }
    g_unknown_size_mark.store(true, std::memory_order_relaxed);
}

Result<void> DownloadSink::flush()
{
    if (m_pending.empty())
        return {};
    Result<void> written = m_file->append(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m_pending.data()), m_pending.size()));
    m_pending.clear();
    return written;
}

// What arrived before a failure stays in the file as the next attempt's resume point.
void DownloadSink::close_file()
{
    if (!m_file)
        return;
    (void)flush();
    (void)m_file->close();
    m_file.reset();
}

}  // namespace velk::utils::http
