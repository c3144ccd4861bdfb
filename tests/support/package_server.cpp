#include "package_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <httplib.h>

namespace velk::testing {
namespace {

constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
// A prime period, so that the pattern does not line up with any power-of-two block size.
constexpr std::size_t kPatternPeriod = 65521;

const std::array<char, kPatternPeriod>& pattern()
{
    // Built on first use, and only once even when several server threads arrive together.
    static const std::array<char, kPatternPeriod> table = [] {
        std::array<char, kPatternPeriod> bytes{};
        // A fixed seed gives the same bytes in every run; zero would stay zero through the shifts
        // and xors.
        std::uint32_t state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return table;
}

// Treats the pattern as endlessly repeated, so any offset can be produced without the bytes before
// it. Offset 65530 starts at table position 9; 65536 bytes from there are copied as 65512 up to
// the table's end and 24 from its start.
void fill_generated(std::uint64_t offset, char* out, std::size_t size)
{
    const auto& table = pattern();
    std::size_t position = static_cast<std::size_t>(offset % kPatternPeriod);
    while (size > 0) {
        std::size_t count = std::min(size, kPatternPeriod - position);
        std::copy_n(table.data() + position, count, out);
        out += count;
        size -= count;
        position = 0;
    }
}

bool equals_ignoring_case(std::string_view left, std::string_view right)
{
    // The sizes are compared first because this form of std::equal reads as many characters from
    // right as left has.
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits must run to the end of the text: "12x" fails the end check, and a number too large
    // for 64 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// [first, last] of "bytes=first-" or "bytes=first-last"; nullopt for anything else.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value)
{
    if (!value.starts_with("bytes="))
        return std::nullopt;
    value.remove_prefix(6);
    size_t dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    // An empty first number fails here, which refuses the suffix form "bytes=-500"; a list such as
    // "bytes=0-1,5-6" fails below on the text after the first dash.
    auto first = parse_number(value.substr(0, dash));
    if (!first)
        return std::nullopt;
    std::string_view rest = value.substr(dash + 1);
    if (rest.empty())
        return std::pair{*first, std::optional<std::uint64_t>{}};
    auto last = parse_number(rest);
    if (!last || *last < *first)
        return std::nullopt;
    return std::pair{*first, last};
}

// The validator of contents number `version` in the form the options ask for.
std::string validator_text(const PackageFileOptions& options, int version)
{
    switch (options.validator) {
    case PackageFileOptions::Validator::ETag:
        return "\"v" + std::to_string(version) + "\"";
    case PackageFileOptions::Validator::WeakETag:
        return "W/\"v" + std::to_string(version) + "\"";
    case PackageFileOptions::Validator::LastModified: {
        char text[64];
        // The version becomes hours and minutes: 61 gives 01:01:00. The times repeat after 1440
        // versions.
        std::snprintf(text, sizeof text, "Mon, 01 Jan 2024 %02d:%02d:00 GMT", version / 60 % 24, version % 60);
        return text;
    }
    case PackageFileOptions::Validator::None:
        break;
    }
    return "";
}

}  // namespace

std::string PackageServer::validator_of(const Entry& entry)
{
    return validator_text(entry.options, entry.version);
}

std::string PackageServer::validator(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(path);
    return found == m_entries.end() ? "" : validator_of(*found->second);
}

std::string PackageServer::RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equals_ignoring_case(key, name))
            return value;
    return "";
}

// Binding happens here and only the accept loop runs on the thread, so m_port is final before a
// caller can ask for url(). The catch-all route brings unregistered paths to answer() too, where
// they are recorded before they get a 404.
PackageServer::PackageServer()
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(".*",
                  [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        std::fprintf(stderr, "PackageServer: cannot bind a port on 127.0.0.1\n");
        std::abort();
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that has entered its accept loop; a server destroyed
    // before that would never end.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PackageServer::~PackageServer()
{
    {
        // Set under the mutex so that a wait() that has just found the flag false is already
        // asleep when the notification comes and cannot miss it.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Sleeping handlers must wake before the join, because the listening thread ends only after
    // running handlers have returned.
    m_stopping_changed.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string PackageServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// Puts a whole new entry in place, so faults still queued on the old one are gone and add_fault()
// has to come afterwards. A request under way keeps the old entry through its shared pointer. Even
// identical contents get a new version.
void PackageServer::add_file(const std::string& path, std::string contents, FileOptions options)
{
    auto entry = std::make_shared<Entry>();
    entry->contents = std::move(contents);
    entry->options = options;
    std::lock_guard lock(m_mutex);
    entry->version = ++m_versions;
    m_entries[path] = std::move(entry);
}

void PackageServer::add_generated_file(const std::string& path, std::uint64_t size, FileOptions options)
{
    auto entry = std::make_shared<Entry>();
    entry->generated_size = size;
    entry->options = options;
    std::lock_guard lock(m_mutex);
    entry->version = ++m_versions;
    m_entries[path] = std::move(entry);
}

void PackageServer::add_redirect(const std::string& path, const std::string& target_path)
{
    auto entry = std::make_shared<Entry>();
    entry->redirect_target = target_path;
    std::lock_guard lock(m_mutex);
    m_entries[path] = std::move(entry);
}

// A path without an entry gets an empty one to hold the queue; it answers 404 once its faults are
// used up.
void PackageServer::add_fault(const std::string& path, Fault fault)
{
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[path];
    if (!entry)
        entry = std::make_shared<Entry>();
    entry->faults.push_back(std::move(fault));
}

int PackageServer::request_count(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const RecordedRequest& request) { return request.path == path; }));
}

int PackageServer::total_request_count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

std::vector<PackageServer::RecordedRequest> PackageServer::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : m_requests)
        if (request.path == path)
            matching.push_back(request);
    return matching;
}

std::string PackageServer::generated_bytes(std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    fill_generated(offset, bytes.data(), size);
    return bytes;
}

// The mutex is released during the sleep, so other requests and set-up calls go on. Once
// m_stopping is set, further calls return false without sleeping.
bool PackageServer::wait(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    return !m_stopping_changed.wait_for(lock, duration, [this] { return m_stopping; });
}

// FIXME: split the range and fault handling out of the request handler.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void PackageServer::answer(const httplib::Request& request, httplib::Response& response)
{
    // cpp-httplib cuts any answer down to the requested range by itself. This server decides
    // about ranges on its own (it must be able to ignore them), so the parsed ranges are
    // dropped; the request object is the library's own non-const local.
    const_cast<httplib::Request&>(request).ranges.clear();

    std::shared_ptr<const Entry> entry;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(m_mutex);
        RecordedRequest record{request.path, {request.headers.begin(), request.headers.end()}};
        m_requests.push_back(std::move(record));
        auto found = m_entries.find(request.path);
        if (found != m_entries.end()) {
            if (!found->second->faults.empty()) {
                fault = found->second->faults.front();
                found->second->faults.pop_front();
            }
            entry = found->second;
        }
    }

    if (fault && fault->kind == Fault::Kind::StallBeforeHeaders && !wait(fault->duration))
        return;
    if (fault && fault->kind == Fault::Kind::Status) {
        response.status = fault->status;
        response.set_content("fault " + std::to_string(fault->status), "text/plain");
        return;
    }
    if (!entry || (!entry->contents && entry->generated_size == 0 && entry->redirect_target.empty())) {
        response.status = 404;
        response.set_content("no such package", "text/plain");
        return;
    }
    if (!entry->redirect_target.empty()) {
        response.status = 302;
        response.set_header("Location", url(entry->redirect_target));
        return;
    }

    const std::uint64_t size = entry->contents ? entry->contents->size() : entry->generated_size;
    const std::string validator = validator_of(*entry);
    if (!validator.empty())
        response.set_header(entry->options.validator == FileOptions::Validator::LastModified ? "Last-Modified" : "ETag",
                            validator);
    auto kind_is = [&](Fault::Kind kind) { return fault && fault->kind == kind; };

    std::uint64_t begin = 0;
    std::uint64_t end = size;
    response.status = 200;
    // If-Range names the contents the client holds a part of: other contents go out whole.
    const bool same_contents = !request.has_header("If-Range") || !entry->options.honour_if_range ||
                               request.get_header_value("If-Range") == validator;
    if (kind_is(Fault::Kind::PartFrom)) {
        begin = std::min(fault->bytes, size);
        response.status = 206;
    } else if (entry->options.honour_range && request.has_header("Range") && same_contents) {
        auto range = parse_range(request.get_header_value("Range"));
        if (!range || range->first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            response.set_content("range not satisfiable", "text/plain");
            return;
        }
        begin = range->first;
        end = std::min(size, range->second.value_or(size - 1) + 1);
        if (kind_is(Fault::Kind::ShortRange))
            end = std::min(end, begin + fault->bytes);
        response.status = 206;
    }
    if (response.status == 206 && end > begin)
        response.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" +
                                                 std::to_string(size));

    // How many body bytes go out before the connection is closed (after a stall, maybe).
    std::optional<std::uint64_t> cut_at;
    std::chrono::milliseconds stall{0};
    if (fault && (fault->kind == Fault::Kind::DropAfter || fault->kind == Fault::Kind::StallAfter)) {
        cut_at = fault->bytes;
        if (fault->kind == Fault::Kind::StallAfter)
            stall = fault->duration;
    }
    // Pieces of the body and the pause before each, for a trickle.
    std::size_t piece = kChunkSize;
    std::chrono::milliseconds pause{0};
    if (kind_is(Fault::Kind::Trickle)) {
        piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(fault->bytes, 1, kChunkSize));
        pause = fault->duration;
    }

    const std::uint64_t length = end - begin;
    if (length == 0 && !fault) {
        response.set_content("", "application/octet-stream");
        return;
    }
    // Writes the served part from `offset` (relative to begin) on, one piece per call.
    const auto sending_since = std::chrono::steady_clock::now();
    auto send_from = [this, entry, begin, length, cut_at, stall, piece, pause, sending_since](std::uint64_t offset,
                                                                                              httplib::DataSink& sink) {
        if (const std::uint64_t rate = entry->options.bytes_per_second; rate > 0) {
            auto due = sending_since + std::chrono::microseconds(offset * 1'000'000 / rate);
            auto early = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (early.count() > 0 && !wait(early))
                return false;
        }
        if (cut_at && offset >= *cut_at) {
            if (stall.count() > 0)
                wait(stall);
            return false;
        }
        if (pause.count() > 0 && !wait(pause))
            return false;
        std::uint64_t limit = cut_at ? std::min(*cut_at, length) : length;
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - offset));
        if (entry->contents)
            return sink.write(entry->contents->data() + begin + offset, count);
        thread_local std::vector<char> buffer(kChunkSize);
        fill_generated(begin + offset, buffer.data(), count);
        return sink.write(buffer.data(), count);
    };

    // A claimed length rides on a chunked body, so the body is whatever it really is.
    const bool claims_length = kind_is(Fault::Kind::ClaimLength) || kind_is(Fault::Kind::ClaimLengthText);
    if (claims_length)
        response.set_header("Content-Length",
                            kind_is(Fault::Kind::ClaimLength) ? std::to_string(fault->bytes) : fault->text);
    if (entry->options.content_length && !claims_length) {
        response.set_content_provider(
            static_cast<size_t>(length), "application/octet-stream",
            [send_from](size_t offset, size_t, httplib::DataSink& sink) { return send_from(offset, sink); });
    } else {
        response.set_chunked_content_provider("application/octet-stream",
                                              [send_from, length](size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= length) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  return send_from(offset, sink);
                                              });
    }
}

}  // namespace velk::testing
