// The transfer on WinHTTP (Windows): part of the system, so the build needs nothing of its
// own, and a request goes out with the system's proxy settings, certificate store and TLS,
// as every other program of the machine does. The synchronous calls are enough for one
// transfer on the session thread; WinHTTP's own timeouts hold each wait, TransferWatch the
// limits that span several waits.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wide_text.h"
#include "utils/transfer.h"
#include "utils/transfer_watch.h"

namespace velk::utils::http {
namespace {

// The size of one read from WinHTTP, the receive buffer libcurl gets on the other side.
constexpr DWORD kReadSize = 100 * 1024;
constexpr DWORD kMaxRedirects = 10;

using Clock = TransferWatch::Clock;

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// A failure of a WinHTTP call in the words libcurl uses for the same cause, so that the log
// reads alike on both platforms.
std::string failure_text(DWORD code, const TransferWatch& watch)
{
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's WinHTTP hands on the socket's own code
        return watch.timeout_detail();
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "Couldn't resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "Couldn't connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "Failure when receiving data from the peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "Weird server reply";
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "Number of redirects hit maximum amount";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "Unsupported protocol";
    case ERROR_WINHTTP_INVALID_URL:
        return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "SSL peer certificate or SSH remote key was not OK";
    default:
        return "WinHTTP error " + std::to_string(code);
    }
}

TransferOutcome failed(bool response_arrived, std::string detail)
{
    return {TransferOutcome::Kind::failed, response_arrived, std::move(detail)};
}

TransferOutcome last_failure(const TransferWatch& watch)
{
    return failed(watch.response_arrived(), failure_text(GetLastError(), watch));
}

DWORD milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<DWORD>(std::clamp<std::int64_t>(duration.count(), 1, INT32_MAX));
}

// Where an address leads, as WinHttpConnect and WinHttpOpenRequest take it.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
    bool secure = false;
};

std::optional<Target> crack(const std::wstring& url)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return std::nullopt;
    }
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty())
        target.path = L"/";
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return target;
}

InternetHandle open_session()
{
    // The system's proxy settings, where the system can apply them by itself (Windows 8.1
    // on); older systems and Wine take the default configuration.
    HINTERNET session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session =
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return InternetHandle(session);
}

bool set_option(HINTERNET handle, DWORD option, DWORD value)
{
    return WinHttpSetOption(handle, option, &value, sizeof(value));
}

std::wstring header_block(const TransferRequest& request)
{
    std::string block;
    for (const std::string& header : request.headers)
        block += header + "\r\n";
    if (request.resume_offset > 0)
        block += "Range: bytes=" + std::to_string(request.resume_offset) + "-\r\n";
    return platform::win32::to_wide(block);
}

// Opens and configures the request. WinHTTP measures the steps of a request one by one
// (name, connection, sending, the head); each gets the limit of the whole wait for the
// response, and the whole is checked once the head is there. Each wait for the body gets the
// read limit. Wine's WinHTTP applies the waits for the head and the body only as they stand
// when the request is sent and ignores a later change, so a stalled server held the transfer
// until it closed the connection; hence both are set here, before the request goes out.
InternetHandle open_request(HINTERNET connection, const TransferRequest& request, const Target& target,
                            const TransferLimits& limits)
{
    std::wstring method = platform::win32::to_wide(request.method);
    InternetHandle handle(WinHttpOpenRequest(connection, method.c_str(), target.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle)
        return nullptr;
    const int wait = static_cast<int>(milliseconds(limits.response_timeout));
    const int read_wait = static_cast<int>(milliseconds(limits.read_timeout));
    // libcurl follows a redirect from https to http as well.
    if (!WinHttpSetTimeouts(handle.get(), wait, wait, wait, read_wait) ||
        !set_option(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, milliseconds(limits.response_timeout)) ||
        !set_option(handle.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects) ||
        !set_option(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS))
        return nullptr;
    std::wstring headers = header_block(request);
    if (!headers.empty() && !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(-1),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return nullptr;
    return handle;
}

std::optional<ResponseHead> query_head(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<wchar_t> raw(size / sizeof(wchar_t) + 1);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    return parse_head_block(platform::win32::to_utf8(std::wstring_view(raw.data(), size / sizeof(wchar_t))));
}

// A redirect WinHTTP handed back instead of following: it stopped at the limit.
bool unfollowed_redirect(const ResponseHead& head)
{
    return head.status >= 300 && head.status < 400 &&
           std::any_of(head.fields.begin(), head.fields.end(),
                       [](const HeaderField& field) { return equals_ignoring_case(field.name, "Location"); });
}

// Hands the body to the sink piece by piece until it ends, the sink stops or a limit breaks.
TransferOutcome read_body(HINTERNET request, const TransferLimits& limits, TransferWatch& watch, ResponseSink& sink)
{
    // From here each wait for the body is held to the read timeout.
    set_option(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, milliseconds(limits.read_timeout));
    std::vector<char> buffer(kReadSize);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return last_failure(watch);
        DWORD count = 0;
        if (available > 0 && !WinHttpReadData(request, buffer.data(), std::min(available, kReadSize), &count))
            return last_failure(watch);
        if (count == 0) {
            // Wine's WinHTTP answers a wait that timed out as the end of the body.
            if (auto broken = watch.broken_limit(Clock::now()))
                return failed(true, *broken);
            return {TransferOutcome::Kind::completed, true, ""};
        }
        Clock::time_point now = Clock::now();
        watch.body_arrived(count, now);
        if (!sink.on_body(std::span<const char>(buffer.data(), count)))
            return {TransferOutcome::Kind::stopped_by_sink, true, ""};
        if (auto broken = watch.broken_limit(now))
            return failed(true, *broken);
    }
}

}  // namespace

TransferOutcome perform(const TransferRequest& request, const TransferLimits& limits, ResponseSink& sink)
{
    TransferWatch watch(limits, Clock::now());
    std::optional<Target> target = crack(platform::win32::to_wide(request.url));
    if (!target)
        return last_failure(watch);
    InternetHandle session = open_session();
    if (!session)
        return last_failure(watch);
    InternetHandle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection)
        return last_failure(watch);
    InternetHandle handle = open_request(connection.get(), request, *target, limits);
    if (!handle)
        return last_failure(watch);

    auto body_size = static_cast<DWORD>(request.body.size());
    void* body = body_size > 0 ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0))
        return last_failure(watch);
    // The wait for the head (redirects included) gets what is left of the limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(watch.next_check() - Clock::now());
    set_option(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, milliseconds(left));
    if (!WinHttpReceiveResponse(handle.get(), nullptr))
        return last_failure(watch);
    if (auto broken = watch.broken_limit(Clock::now()))
        return failed(false, *broken);
    std::optional<ResponseHead> head = query_head(handle.get());
    if (!head)
        return last_failure(watch);
    if (unfollowed_redirect(*head))
        return failed(false, failure_text(ERROR_WINHTTP_REDIRECT_FAILED, watch));

    watch.head_arrived(Clock::now());
    if (!sink.on_head(*head))
        return {TransferOutcome::Kind::stopped_by_sink, true, ""};
    return read_body(handle.get(), limits, watch, sink);
}

}  // namespace velk::utils::http
