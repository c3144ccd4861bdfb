#include "utils/http.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "platform/file.h"
#include "platform/file_system.h"
#include "utils/log.h"

namespace velk::utils::http {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::http"};

// The unit in which the body is written and progress is reported.
constexpr std::size_t kBlockSize = 8192;
// libcurl's own receive buffer, the size the curl program uses: reading the socket 8 KiB at
// a time would cost a system call per block. What arrives is handed on in blocks of
// kBlockSize all the same.
constexpr long kReceiveBufferSize = 100L * 1024;
constexpr long kMaxRedirects = 10;
// Blocks go to the file through this buffer so that a large package costs few write calls.
constexpr std::size_t kFileBufferSize = std::size_t{256} * 1024;

// Shared by every transfer of the process run (see the header); only the session thread
// transfers, the atomics merely keep the test hook well-defined.
std::atomic<std::uint32_t> g_last_percentage{0};
std::atomic<bool> g_unknown_size_mark{false};

using Clock = std::chrono::steady_clock;

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;  // nullopt for "*"
};

// "bytes first-last/total" or "bytes first-last/*"; nullopt for anything else, including a
// range that is empty or reaches past its own total.
std::optional<ContentRange> parse_content_range(std::string_view text)
{
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parse_unsigned(text.substr(0, dash));
    auto last = parse_unsigned(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parse_unsigned(total);
        if (!range.total || *last >= *range.total)
            return std::nullopt;
    }
    return range;
}

// A validator read back from its side file goes into a request header: anything that could
// end the header line or is implausibly long makes it unusable.
bool usable_validator(std::string_view value)
{
    return !value.empty() && value.size() <= 512 && std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Replaces the whole contents of a small file (the validator, an emptied partial file).
Result<void> write_whole_file(std::string_view path, std::string_view contents)
{
    auto file = TRY(platform::open_for_writing(path, platform::WriteMode::truncate, {.no_follow = true}));
    TRY(file->append(contents));
    return file->close();
}

// The validator kept beside a partial file; "" when there is none or it cannot be read.
std::string read_validator(std::string_view temporary_path)
{
    auto opened = platform::open_for_reading(validator_path(temporary_path), {.no_follow = true});
    if (!opened)
        return "";
    std::array<std::uint8_t, 1024> buffer{};
    auto count = opened.value()->read_at(0, buffer);
    if (!count)
        return "";
    std::string text(trim(std::string_view(reinterpret_cast<const char*>(buffer.data()), count.value())));
    return usable_validator(text) ? text : "";
}

// One GET in flight: follows the responses libcurl hands over, owns the temporary file while
// the body arrives, and keeps the first reason it chose to abort.
class Transfer {
public:
    Transfer(std::string_view temporary_path, std::uint64_t resume_offset, std::string sent_validator,
             const ProgressReport& report, const TransferLimits& limits)
        : m_temporary_path(temporary_path)
        , m_range_requested(resume_offset > 0)
        , m_resume_offset(resume_offset)
        , m_sent_validator(std::move(sent_validator))
        , m_report(report)
        , m_limits(limits)
    {
    }
    ~Transfer() { close_file(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // libcurl's callbacks; answering anything but size * count aborts the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->guarded([&] { return transfer->header_line({data, size * count}); }) ? size * count : 0;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->guarded([&] { return transfer->body(data, size * count); }) ? size * count : 0;
    }

    bool response_arrived() const { return m_response_arrived; }
    // The announced length has arrived; the transfer was stopped there on purpose.
    bool body_complete() const { return m_body_complete; }
    Clock::time_point last_activity() const { return m_last_activity; }
    std::uint64_t received() const { return m_received; }
    const std::optional<Error>& failure() const { return m_failure; }

    // A report callback that threw (a stop on the session thread) must not unwind through
    // libcurl's C frames; it is carried out here and thrown again after the cleanup.
    void rethrow_pending()
    {
        if (m_pending_exception)
            std::rethrow_exception(m_pending_exception);
    }

    // The end of a transfer that libcurl finished without error.
    Result<void> complete()
    {
        if (!m_response_arrived && !begin_body())
            return *m_failure;
        TRY(flush());
        std::unique_ptr<platform::WritableFile> file = std::move(m_file);
        TRY(file->close());
        // What arrived is a prefix of the package all the same, so it stays for a resume.
        if (m_total && m_received != *m_total)
            return read_failed("body ended at " + std::to_string(m_received) + " of " + std::to_string(*m_total) +
                               " bytes");
        remove_validator();
        return {};
    }

    static Error read_failed(std::string_view detail)
    {
        kLog.error("http read failed: {}", detail);
        return Error(std::string(kNetworkError));
    }

private:
    template<typename Body>
    bool guarded(Body&& body)
    {
        try {
            return body();
        } catch (...) {
            m_pending_exception = std::current_exception();
            return false;
        }
    }

    bool header_line(std::string_view line)
    {
        // Trailers of a chunked body come through here as well; they change nothing.
        if (m_response_arrived)
            return true;
        line = trim(line);
        if (line.empty())
            return end_of_headers();
        if (line.starts_with("HTTP/")) {
            // A new response (after an interim answer or a redirect) starts afresh.
            m_status = 0;
            m_has_location = false;
            m_content_length.reset();
            m_content_range.clear();
            m_etag.clear();
            m_last_modified.clear();
            size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                std::string_view code = line.substr(space + 1, 3);
                m_status = static_cast<long>(parse_unsigned(code).value_or(0));
            }
            return true;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return true;
        std::string_view name = line.substr(0, colon);
        std::string value(trim(line.substr(colon + 1)));
        if (equals_ignoring_case(name, "Content-Length")) {
            // Two lengths that disagree are no length at all.
            if (m_content_length && *m_content_length != value)
                m_content_length = "";
            else
                m_content_length = std::move(value);
        } else if (equals_ignoring_case(name, "Content-Range")) {
            m_content_range = std::move(value);
        } else if (equals_ignoring_case(name, "ETag")) {
            m_etag = std::move(value);
        } else if (equals_ignoring_case(name, "Last-Modified")) {
            m_last_modified = std::move(value);
        } else if (equals_ignoring_case(name, "Location")) {
            m_has_location = true;
        }
        return true;
    }

    bool end_of_headers()
    {
        if (m_status >= 100 && m_status < 200)
            return true;  // an interim answer; the real one follows
        if (m_status >= 300 && m_status < 400 && m_has_location)
            return true;  // libcurl follows it
        return begin_body();
    }

    // A weak ETag may not go out in If-Range, so Last-Modified stands in for it.
    std::string response_validator() const
    {
        if (!m_etag.empty() && !m_etag.starts_with("W/"))
            return m_etag;
        return m_last_modified;
    }

    void remove_validator()
    {
        std::error_code ignored;
        std::filesystem::remove(platform::file_system::to_host(validator_path(m_temporary_path)), ignored);
    }

    // The partial file is no prefix of the package (or cannot be known to be one): resuming
    // would fail the same way forever, or splice two packages, so the next attempt starts
    // the file afresh.
    void discard_partial_file(std::string_view reason)
    {
        (void)write_whole_file(m_temporary_path, "");
        remove_validator();
        kLog.info("{}, download restarts at: 0", reason);
    }

    bool fail_and_discard(std::string_view detail)
    {
        close_file();
        m_failure = read_failed(detail);
        discard_partial_file("partial file dropped");
        return false;
    }

    // A 206 is the rest of the partial file only when it was asked for, starts where the file
    // ends and comes from the package the file came from.
    bool accept_partial_content()
    {
        if (!m_range_requested) {
            kLog.info("partial content to a request for the whole file");
            m_failure = Error("http code: " + status_text(m_status));
            return false;
        }
        auto range = parse_content_range(m_content_range);
        if (!range || range->first != m_resume_offset)
            return fail_and_discard("Content-Range \"" + m_content_range + "\" does not continue at " +
                                    std::to_string(m_resume_offset));
        std::string validator = m_sent_validator.starts_with("\"") ? m_etag : m_last_modified;
        if (!m_sent_validator.empty() && !validator.empty() && validator != m_sent_validator)
            return fail_and_discard("package changed on the server (" + m_sent_validator + " -> " + validator + ")");
        std::optional<std::uint64_t> length = parse_unsigned(m_content_length.value_or(""));
        if (length && *length != range->last - range->first + 1)
            return fail_and_discard("Content-Length " + std::to_string(*length) + " does not match Content-Range \"" +
                                    m_content_range + "\"");
        if (range->total)
            m_total = range->total;
        else if (length && *length <= std::numeric_limits<std::uint64_t>::max() - m_resume_offset)
            m_total = *length + m_resume_offset;
        return true;
    }

    // The whole file came back: whatever the temporary file held is replaced.
    bool accept_whole_body()
    {
        if (m_resume_offset > 0) {
            kLog.info("resume not supported by server, download restarts at: 0");
            m_resume_offset = 0;
        }
        m_total = parse_unsigned(m_content_length.value_or(""));
        std::string validator = response_validator();
        std::string side_file = validator_path(m_temporary_path);
        if (validator.empty() || !usable_validator(validator)) {
            remove_validator();
        } else if (auto written = write_whole_file(side_file, validator); !written) {
            m_failure = written.release_error();
            return false;
        }
        return true;
    }

    bool enough_space()
    {
        std::optional<std::uint64_t> available = platform::file_system::available_space(m_temporary_path);
        if (!available)
            return true;
        std::uint64_t needed = m_total ? *m_total - m_received : 0;
        if (needed <= *available && m_limits.free_space_reserve <= *available - needed)
            return true;
        kLog.error("not enough free space for the download: {} bytes to come, {} bytes free, {} bytes to keep free",
                   needed, *available, m_limits.free_space_reserve);
        m_failure = Error::from_errno(ENOSPC);
        return false;
    }

    // The final response's headers are complete: decide whether there is a body to keep.
    bool begin_body()
    {
        m_response_arrived = true;
        m_last_activity = Clock::now();
        if (m_status < 200 || m_status > 299) {
            m_failure = Error("http code: " + status_text(m_status));
            if (m_status == 416 && m_resume_offset > 0)
                discard_partial_file("resume not possible");
            return false;
        }
        if (m_status == 206 ? !accept_partial_content() : !accept_whole_body())
            return false;
        m_received = m_resume_offset;
        if (!enough_space())
            return false;

        // A link planted under the temporary name must not carry the body elsewhere.
        auto opened = platform::open_for_writing(
            m_temporary_path, m_resume_offset > 0 ? platform::WriteMode::append : platform::WriteMode::truncate,
            {.no_follow = true});
        if (!opened) {
            m_failure = opened.release_error();
            return false;
        }
        m_file = opened.release_value();
        m_pending.reserve(kFileBufferSize);
        m_next_space_check = m_received + kSpaceCheckInterval;
        return !stop_at_announced_end();
    }

    // The body ends where its announced length says, not where the server closes: a server
    // that keeps the connection open after the last byte must not stall the transfer.
    bool stop_at_announced_end()
    {
        m_body_complete = m_total && m_received == *m_total;
        return m_body_complete;
    }

    bool body(const char* data, size_t size)
    {
        if (!m_response_arrived && !begin_body())
            return false;
        m_last_activity = Clock::now();
        // A body that runs past its announced end has lost its framing; what came before the
        // excess cannot be trusted either.
        std::uint64_t limit = m_total.value_or(m_limits.unknown_size_cap);
        if (size > limit - std::min(limit, m_received)) {
            return fail_and_discard(m_total ? "body longer than the announced " + std::to_string(*m_total) + " bytes"
                                            : "body of unknown size longer than " + std::to_string(limit) + " bytes");
        }
        for (size_t offset = 0; offset < size; offset += kBlockSize) {
            if (!write_block(data + offset, std::min(kBlockSize, size - offset)))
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

    bool write_block(const char* data, size_t size)
    {
        m_pending.insert(m_pending.end(), data, data + size);
        if (m_pending.size() >= kFileBufferSize) {
            if (auto flushed = flush(); !flushed) {
                m_failure = flushed.release_error();
                return false;
            }
        }
        m_received += size;
        report_progress();
        return true;
    }

    void report_progress()
    {
        if (m_total) {
            // A total of 0 with bytes received cannot happen (the body stops at its
            // announced length); it reads as complete rather than dividing by zero.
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

    Result<void> flush()
    {
        if (m_pending.empty())
            return {};
        Result<void> written = m_file->append(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m_pending.data()), m_pending.size()));
        m_pending.clear();
        return written;
    }

    // What arrived before a failure stays in the file as the next attempt's resume point.
    void close_file()
    {
        if (!m_file)
            return;
        (void)flush();
        (void)m_file->close();
        m_file.reset();
    }

    // How often (in bytes) the free space is looked at while a body of unknown size grows.
    static constexpr std::uint64_t kSpaceCheckInterval = 8 << 20;

    std::string m_temporary_path;
    const bool m_range_requested;
    std::uint64_t m_resume_offset;
    std::string m_sent_validator;
    const ProgressReport& m_report;
    const TransferLimits& m_limits;

    long m_status = 0;
    bool m_has_location = false;
    std::optional<std::string> m_content_length;
    std::string m_content_range;
    std::string m_etag;
    std::string m_last_modified;

    bool m_response_arrived = false;
    bool m_body_complete = false;
    Clock::time_point m_last_activity;
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_received = 0;
    std::uint64_t m_next_space_check = 0;

    std::unique_ptr<platform::WritableFile> m_file;
    std::vector<char> m_pending;  // written to m_file in pieces of kFileBufferSize
    std::optional<Error> m_failure;
    std::exception_ptr m_pending_exception;
};

Error connect_failed(std::string_view detail)
{
    kLog.error("http connect failed: {}", detail);
    return Error(std::string(kNetworkError));
}

Error read_failed(std::string_view detail)
{
    return Transfer::read_failed(detail);
}

std::string curl_error_text(CURLcode code, const char* detail)
{
    if (detail && *detail)
        return detail;
    return curl_easy_strerror(code);
}

long milliseconds_until(Clock::time_point deadline, Clock::time_point now)
{
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<long>(std::clamp<long long>(remaining, 1, 1000));
}

}  // namespace

bool equals_ignoring_case(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// FIXME: split the resume decision and the curl set-up out of the transfer; the whole is
// covered by the download tests, so a split can be checked against them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Result<void> download_to_file(std::string_view url, std::string_view temporary_path, const ProgressReport& report,
                              const TransferLimits& limits)
{
    std::uint64_t resume_offset = 0;
    if (platform::file_system::is_file(temporary_path))
        resume_offset = platform::file_system::file_size(temporary_path).value_or(0);
    // The validator of the partial body; a side file without a partial body is stale.
    std::string validator;
    if (resume_offset > 0) {
        kLog.info("resume download start at: {}", resume_offset);
        validator = read_validator(temporary_path);
    }

    // Everything the handles point at is declared before them, so it outlives them.
    Transfer transfer(temporary_path, resume_offset, validator, report, limits);
    char error_detail[CURL_ERROR_SIZE] = {};
    const std::string url_text(url);
    const std::string range = std::to_string(resume_offset) + "-";
    std::vector<std::string> header_lines = {"Accept: */*", "Connection: close"};
    if (!validator.empty())
        header_lines.push_back("If-Range: " + validator);
    CurlList headers;
    for (const std::string& header : header_lines) {
        curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
        if (!extended)
            return connect_failed("out of memory");
        // The old head lives on inside the extended list, which takes over its ownership.
        static_cast<void>(headers.release());
        headers.reset(extended);
    }

    initialise_curl_once();
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi)
        return connect_failed("cannot initialise libcurl");
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (resume_offset > 0)
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A package address is an HTTP address; nothing else (file:, ftp:, ...) is fetched,
    // neither directly nor through a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // The transfer itself decides where a body ends (see Transfer): a Content-Length that
    // is no number means "size unknown" rather than a failed request, and a length that does
    // not match the body is caught instead of being silently obeyed.
    curl_easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Headers of a proxy's CONNECT answer are not the package server's.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return connect_failed("cannot start the transfer");

    // The multi interface lets this loop hold the limits to the millisecond: the time to the
    // final response's headers, then the time between two pieces of the body and the rate
    // over each window (a trickle of a byte a second never trips the read timeout).
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> window_start;
    std::uint64_t window_first_byte = 0;
    const std::uint64_t window_minimum =
        limits.minimum_rate * static_cast<std::uint64_t>(std::max<std::int64_t>(limits.low_speed_window.count(), 0)) /
        1000;
    std::optional<std::string> loop_failure;
    std::optional<CURLcode> outcome;
    for (;;) {
        int running = 0;
        CURLMcode multi_code = curl_multi_perform(multi.get(), &running);
        if (multi_code != CURLM_OK) {
            loop_failure = curl_multi_strerror(multi_code);
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    outcome = message->data.result;
            }
            break;
        }
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = transfer.response_arrived() ? transfer.last_activity() + limits.read_timeout
                                                                 : start + limits.response_timeout;
        if (now >= deadline) {
            auto limit = transfer.response_arrived() ? limits.read_timeout : limits.response_timeout;
            loop_failure = transfer.response_arrived()
                               ? "Timeout was reached: no data for " + std::to_string(limit.count()) + " ms"
                               : "Timeout was reached: no response within " + std::to_string(limit.count()) + " ms";
            break;
        }
        if (transfer.response_arrived()) {
            if (!window_start) {
                window_start = now;
                window_first_byte = transfer.received();
            } else if (now - *window_start >= limits.low_speed_window) {
                if (transfer.received() - window_first_byte < window_minimum) {
                    loop_failure = "Operation too slow: less than " + std::to_string(limits.minimum_rate) +
                                   " bytes/sec transferred the last " +
                                   std::to_string(limits.low_speed_window.count()) + " ms";
                    break;
                }
                window_start = now;
                window_first_byte = transfer.received();
            }
            deadline = std::min(deadline, *window_start + limits.low_speed_window);
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(milliseconds_until(deadline, now)), nullptr);
    }
    curl_multi_remove_handle(multi.get(), handle);
    transfer.rethrow_pending();

    if (transfer.failure())
        return *transfer.failure();
    if (transfer.body_complete())
        return transfer.complete();
    if (loop_failure)
        return transfer.response_arrived() ? read_failed(*loop_failure) : connect_failed(*loop_failure);
    CURLcode result = outcome.value_or(CURLE_RECV_ERROR);
    if (result != CURLE_OK) {
        std::string detail = curl_error_text(result, error_detail);
        return transfer.response_arrived() ? read_failed(detail) : connect_failed(detail);
    }
    return transfer.complete();
}

std::string validator_path(std::string_view temporary_path)
{
    return std::string(temporary_path) + ".validator";
}

std::string status_text(long status)
{
    std::string_view reason;
    switch (status) {
    case 100:
        reason = "Continue";
        break;
    case 101:
        reason = "Switching Protocols";
        break;
    case 102:
        reason = "Processing";
        break;
    case 103:
        reason = "Early Hints";
        break;
    case 200:
        reason = "OK";
        break;
    case 201:
        reason = "Created";
        break;
    case 202:
        reason = "Accepted";
        break;
    case 203:
        reason = "Non-Authoritative Information";
        break;
    case 204:
        reason = "No Content";
        break;
    case 205:
        reason = "Reset Content";
        break;
    case 206:
        reason = "Partial Content";
        break;
    case 207:
        reason = "Multi-Status";
        break;
    case 208:
        reason = "Already Reported";
        break;
    case 226:
        reason = "IM Used";
        break;
    case 300:
        reason = "Multiple Choices";
        break;
    case 301:
        reason = "Moved Permanently";
        break;
    case 302:
        reason = "Found";
        break;
    case 303:
        reason = "See Other";
        break;
    case 304:
        reason = "Not Modified";
        break;
    case 305:
        reason = "Use Proxy";
        break;
    case 307:
        reason = "Temporary Redirect";
        break;
    case 308:
        reason = "Permanent Redirect";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 402:
        reason = "Payment Required";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 406:
        reason = "Not Acceptable";
        break;
    case 407:
        reason = "Proxy Authentication Required";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 409:
        reason = "Conflict";
        break;
    case 410:
        reason = "Gone";
        break;
    case 411:
        reason = "Length Required";
        break;
    case 412:
        reason = "Precondition Failed";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 414:
        reason = "URI Too Long";
        break;
    case 415:
        reason = "Unsupported Media Type";
        break;
    case 416:
        reason = "Range Not Satisfiable";
        break;
    case 417:
        reason = "Expectation Failed";
        break;
    case 418:
        reason = "I'm a teapot";
        break;
    case 421:
        reason = "Misdirected Request";
        break;
    case 422:
        reason = "Unprocessable Entity";
        break;
    case 423:
        reason = "Locked";
        break;
    case 424:
        reason = "Failed Dependency";
        break;
    case 426:
        reason = "Upgrade Required";
        break;
    case 428:
        reason = "Precondition Required";
        break;
    case 429:
        reason = "Too Many Requests";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 451:
        reason = "Unavailable For Legal Reasons";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 502:
        reason = "Bad Gateway";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    case 505:
        reason = "HTTP Version Not Supported";
        break;
    case 506:
        reason = "Variant Also Negotiates";
        break;
    case 507:
        reason = "Insufficient Storage";
        break;
    case 508:
        reason = "Loop Detected";
        break;
    case 510:
        reason = "Not Extended";
        break;
    case 511:
        reason = "Network Authentication Required";
        break;
    default:
        break;
    }
    if (reason.empty())
        return std::to_string(status);
    return std::to_string(status) + " " + std::string(reason);
}

void reset_progress_marks_for_testing()
{
    g_last_percentage.store(0, std::memory_order_relaxed);
    g_unknown_size_mark.store(false, std::memory_order_relaxed);
}

}  // namespace velk::utils::http
