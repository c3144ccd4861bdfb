// The transfer on libcurl (Linux). The multi interface lets the loop below hold the limits
// of TransferWatch to the millisecond, which libcurl's own timeouts cannot express (they
// measure the whole transfer, or the rate only).
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "utils/transfer.h"
#include "utils/transfer_watch.h"

namespace velk::utils::http {
namespace {

// libcurl's own receive buffer, the size the curl program uses: reading the socket 8 KiB at
// a time would cost a system call per block.
constexpr long kReceiveBufferSize = 100L * 1024;
constexpr long kMaxRedirects = 10;

using Clock = TransferWatch::Clock;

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

// Between libcurl's callbacks and the sink: libcurl hands over the header lines of every
// response (interim answers and redirects included), the sink wants the final head only.
class CurlResponse {
public:
    CurlResponse(ResponseSink& sink, TransferWatch& watch)
        : m_sink(sink)
        , m_watch(watch)
    {
    }

    // Answering anything but size * count aborts the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self)
    {
        auto* response = static_cast<CurlResponse*>(self);
        return response->guarded([&] { return response->header_line({data, size * count}); }) ? size * count : 0;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self)
    {
        auto* response = static_cast<CurlResponse*>(self);
        return response->guarded([&] { return response->body({data, size * count}); }) ? size * count : 0;
    }

    bool head_delivered() const { return m_head_delivered; }
    bool stopped_by_sink() const { return m_stopped_by_sink; }

    // A response that libcurl finished without a blank line after its head still has one.
    bool deliver_head()
    {
        m_head_delivered = true;
        m_watch.head_arrived(Clock::now());
        m_stopped_by_sink = !m_sink.on_head(m_head);
        return !m_stopped_by_sink;
    }

    // A callback that threw (a stop on the session thread) must not unwind through
    // libcurl's C frames; it is carried out here and thrown again after the cleanup.
    void rethrow_pending()
    {
        if (m_pending_exception)
            std::rethrow_exception(m_pending_exception);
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
        if (m_head_delivered)
            return true;
        line = trim_header_text(line);
        if (line.empty())
            return end_of_head();
        if (auto status = parse_status_line(line)) {
            // A new response (after an interim answer or a redirect) starts afresh.
            m_head = ResponseHead{*status, {}};
            m_has_location = false;
        } else if (auto field = parse_header_field(line)) {
            m_has_location = m_has_location || equals_ignoring_case(field->name, "Location");
            m_head.fields.push_back(std::move(*field));
        }
        return true;
    }

    bool end_of_head()
    {
        if (m_head.status >= 100 && m_head.status < 200)
            return true;  // an interim answer; the real one follows
        if (m_head.status >= 300 && m_head.status < 400 && m_has_location)
            return true;  // libcurl follows it
        return deliver_head();
    }

    bool body(std::span<const char> piece)
    {
        if (!m_head_delivered && !deliver_head())
            return false;
        m_watch.body_arrived(piece.size(), Clock::now());
        m_stopped_by_sink = !m_sink.on_body(piece);
        return !m_stopped_by_sink;
    }

    ResponseSink& m_sink;
    TransferWatch& m_watch;
    ResponseHead m_head;
    bool m_has_location = false;
    bool m_head_delivered = false;
    bool m_stopped_by_sink = false;
    std::exception_ptr m_pending_exception;
};

CurlList header_list(const TransferRequest& request)
{
    CurlList headers;
    for (const std::string& header : request.headers) {
        curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
        if (!extended)
            return nullptr;
        // The old head lives on inside the extended list, which takes over its ownership.
        static_cast<void>(headers.release());
        headers.reset(extended);
    }
    return headers;
}

// Everything the handle points at (request, headers, range, response, error buffer) must
// outlive it.
void set_options(CURL* handle, const TransferRequest& request, curl_slist* headers, const std::string& range,
                 CurlResponse& response, char* error_detail)
{
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.resume_offset > 0)
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An HTTP address is all that is fetched; nothing else (file:, ftp:, ...), neither
    // directly nor through a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // A sink that decides where a body ends takes a Content-Length that is no number as
    // "size unknown" rather than a failed request, and catches a length that does not match
    // the body instead of obeying it silently.
    if (request.read_to_close)
        curl_easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Headers of a proxy's CONNECT answer are not the server's.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
}

int milliseconds_until(Clock::time_point deadline, Clock::time_point now)
{
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(remaining, 1, 1000));
}

// Drives the transfer until libcurl is done (its result) or a limit breaks (the limit's
// text in failure).
std::optional<CURLcode> run(CURLM* multi, CURL* handle, TransferWatch& watch, std::optional<std::string>& failure)
{
    for (;;) {
        int running = 0;
        CURLMcode multi_code = curl_multi_perform(multi, &running);
        if (multi_code != CURLM_OK) {
            failure = curl_multi_strerror(multi_code);
            return std::nullopt;
        }
        if (running == 0) {
            std::optional<CURLcode> outcome;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    outcome = message->data.result;
            }
            return outcome;
        }
        Clock::time_point now = Clock::now();
        failure = watch.broken_limit(now);
        if (failure)
            return std::nullopt;
        curl_multi_poll(multi, nullptr, 0, milliseconds_until(watch.next_check(), now), nullptr);
    }
}

TransferOutcome failed(bool response_arrived, std::string detail)
{
    return {TransferOutcome::Kind::failed, response_arrived, std::move(detail)};
}

}  // namespace

TransferOutcome perform(const TransferRequest& request, const TransferLimits& limits, ResponseSink& sink)
{
    TransferWatch watch(limits, Clock::now());
    CurlResponse response(sink, watch);
    char error_detail[CURL_ERROR_SIZE] = {};
    const std::string range = std::to_string(request.resume_offset) + "-";
    CurlList headers = header_list(request);
    if (!headers && !request.headers.empty())
        return failed(false, "out of memory");

    initialise_curl_once();
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi)
        return failed(false, "cannot initialise libcurl");
    set_options(easy.get(), request, headers.get(), range, response, error_detail);
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return failed(false, "cannot start the transfer");

    std::optional<std::string> broken;
    std::optional<CURLcode> result = run(multi.get(), easy.get(), watch, broken);
    curl_multi_remove_handle(multi.get(), easy.get());
    response.rethrow_pending();

    if (response.stopped_by_sink())
        return {TransferOutcome::Kind::stopped_by_sink, response.head_delivered(), ""};
    if (broken)
        return failed(response.head_delivered(), *broken);
    CURLcode code = result.value_or(CURLE_RECV_ERROR);
    if (code != CURLE_OK)
        return failed(response.head_delivered(), *error_detail ? error_detail : curl_easy_strerror(code));
    if (!response.head_delivered() && !response.deliver_head())
        return {TransferOutcome::Kind::stopped_by_sink, true, ""};
    return {TransferOutcome::Kind::completed, true, ""};
}

}  // namespace velk::utils::http
