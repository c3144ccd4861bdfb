#include "utils/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

#include <curl/curl.h>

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
constexpr long kReceiveBufferSize = 100 * 1024;
constexpr long kMaxRedirects = 10;
// Blocks go to the file through this buffer so that a large package costs few write calls.
constexpr std::size_t kFileBufferSize = 256 * 1024;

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

bool equals_ignoring_case(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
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

// One GET in flight: follows the responses libcurl hands over, owns the temporary file while
// the body arrives, and keeps the first reason it chose to abort.
class Transfer {
public:
    Transfer(std::string_view temporary_path, std::uint64_t resume_offset, const ProgressReport& report)
        : m_temporary_path(temporary_path), m_resume_offset(resume_offset), m_report(report)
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
    Clock::time_point last_activity() const { return m_last_activity; }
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
        std::FILE* file = m_file;
        m_file = nullptr;
        if (std::fclose(file) != 0)
            return Error::from_errno(errno ? errno : EIO);
        return {};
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
            m_content_length.clear();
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
        if (equals_ignoring_case(name, "Content-Length"))
            m_content_length = std::string(trim(line.substr(colon + 1)));
        else if (equals_ignoring_case(name, "Location"))
            m_has_location = true;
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

    // The server has no such range: the partial file is no prefix of the package (a
    // complete download whose rename a crash prevented, or a package that changed). Resuming
    // would fail the same way forever, so the next attempt starts the file afresh.
    void discard_partial_file()
    {
        std::filesystem::path host_path = platform::file_system::to_host(m_temporary_path);
        if (std::FILE* file = std::fopen(host_path.c_str(), "wbe"))
            std::fclose(file);
        kLog.info("resume not possible, download restarts at: 0");
    }

    // The final response's headers are complete: decide whether there is a body to keep.
    bool begin_body()
    {
        m_response_arrived = true;
        m_last_activity = Clock::now();
        if (m_status < 200 || m_status > 299) {
            m_failure = Error("http code: " + status_text(m_status));
            if (m_status == 416 && m_resume_offset > 0)
                discard_partial_file();
            return false;
        }
        // "e": close-on-exec, so that programs started meanwhile do not inherit the file.
        const char* mode = "abe";
        if (m_resume_offset > 0 && m_status != 206) {
            // The whole file came back instead of the rest: appending it would corrupt the
            // package, so the temporary file starts again.
            kLog.info("resume not supported by server, download restarts at: 0");
            m_resume_offset = 0;
            mode = "wbe";
        }
        m_received = m_resume_offset;
        if (auto length = parse_unsigned(m_content_length);
            length && *length <= std::numeric_limits<std::uint64_t>::max() - m_resume_offset)
            m_total = *length + m_resume_offset;

        std::filesystem::path host_path = platform::file_system::to_host(m_temporary_path);
        m_file = std::fopen(host_path.c_str(), mode);
        if (!m_file) {
            m_failure = Error::from_errno(errno);
            return false;
        }
        m_file_buffer = std::make_unique<char[]>(kFileBufferSize);
        std::setvbuf(m_file, m_file_buffer.get(), _IOFBF, kFileBufferSize);
        return true;
    }

    bool body(const char* data, size_t size)
    {
        if (!m_response_arrived && !begin_body())
            return false;
        m_last_activity = Clock::now();
        for (size_t offset = 0; offset < size; offset += kBlockSize) {
            if (!write_block(data + offset, std::min(kBlockSize, size - offset)))
                return false;
        }
        return true;
    }

    bool write_block(const char* data, size_t size)
    {
        errno = 0;
        if (std::fwrite(data, 1, size, m_file) != size) {
            m_failure = Error::from_errno(errno ? errno : EIO);
            return false;
        }
        m_received += size;
        report_progress();
        return true;
    }

    void report_progress()
    {
        if (m_total) {
            // A total of 0 with bytes received cannot come from libcurl, which stops at the
            // announced length; it reads as complete rather than dividing by zero.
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

    void close_file()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }

    std::string m_temporary_path;
    std::uint64_t m_resume_offset;
    const ProgressReport& m_report;

    long m_status = 0;
    bool m_has_location = false;
    std::string m_content_length;

    bool m_response_arrived = false;
    Clock::time_point m_last_activity;
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_received = 0;

    std::FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_file_buffer;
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
    kLog.error("http read failed: {}", detail);
    return Error(std::string(kNetworkError));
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

Result<void> download_to_file(std::string_view url, std::string_view temporary_path, const ProgressReport& report,
                              const TransferLimits& limits)
{
    std::uint64_t resume_offset = 0;
    if (platform::file_system::is_file(temporary_path))
        resume_offset = platform::file_system::file_size(temporary_path).value_or(0);
    if (resume_offset > 0)
        kLog.info("resume download start at: {}", resume_offset);

    // Everything the handles point at is declared before them, so it outlives them.
    Transfer transfer(temporary_path, resume_offset, report);
    char error_detail[CURL_ERROR_SIZE] = {};
    const std::string url_text(url);
    const std::string range = std::to_string(resume_offset) + "-";
    CurlList headers;
    for (const char* header : {"Accept: */*", "Connection: close"}) {
        curl_slist* extended = curl_slist_append(headers.get(), header);
        if (!extended)
            return connect_failed("out of memory");
        headers.release();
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
    // Headers of a proxy's CONNECT answer are not the package server's.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return connect_failed("cannot start the transfer");

    // The multi interface lets this loop hold both limits to the millisecond: the time to the
    // final response's headers, then the time between two pieces of the body.
    const Clock::time_point start = Clock::now();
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
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(milliseconds_until(deadline, now)), nullptr);
    }
    curl_multi_remove_handle(multi.get(), handle);
    transfer.rethrow_pending();

    if (transfer.failure())
        return *transfer.failure();
    if (loop_failure)
        return transfer.response_arrived() ? read_failed(*loop_failure) : connect_failed(*loop_failure);
    CURLcode result = outcome.value_or(CURLE_RECV_ERROR);
    if (result != CURLE_OK) {
        std::string detail = curl_error_text(result, error_detail);
        return transfer.response_arrived() ? read_failed(detail) : connect_failed(detail);
    }
    return transfer.complete();
}

std::string status_text(long status)
{
    std::string_view reason;
    switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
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
