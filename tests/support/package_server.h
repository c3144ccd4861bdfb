// PackageServer: a package server for tests and benchmarks, on cpp-httplib, listening on
// 127.0.0.1 at a free port for as long as the object lives.
//
// It serves registered files (GET, Range "bytes=S-" and "bytes=S-E" answered with 206, a
// validator in ETag or Last-Modified that changes whenever a path gets new contents, and
// If-Range) and misbehaves on request: a status of choice, a connection closed after N body
// bytes, a stall before the headers or in the middle of the body, a body that trickles, a 200
// that ignores Range, a 206 that ignores If-Range, a 206 for the wrong part or to a request
// without Range, a Content-Range that stops short, a Content-Length that lies, a body without
// Content-Length (chunked). Every request is recorded with its headers.
//
// Threads: the server answers on its own threads. Set-up calls and the record may be used
// from any thread at any time; the destructor ends stalls at once and waits for the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velk::testing {

// How a served file answers (outside PackageServer so that `= {}` works as a default argument).
struct PackageFileOptions {
    enum class Validator { ETag, WeakETag, LastModified, None };

    // false: a Range request gets 200 and the whole body.
    bool honour_range = true;
    // false: a Range request gets 206 even when If-Range names other contents.
    bool honour_if_range = true;
    // false: the body goes out chunked, without Content-Length.
    bool content_length = true;
    // Which validator the answers carry.
    Validator validator = Validator::ETag;
    // Above 0: each answer's body goes out at no more than this many bytes per second, as
    // over a real connection.
    std::uint64_t bytes_per_second = 0;
};

class PackageServer {
public:
    // One misbehaviour, used up by one request of its path; faults of a path apply in the
    // order they were added, later requests are answered normally.
    struct Fault {
        enum class Kind {
            Status,
            DropAfter,
            StallBeforeHeaders,
            StallAfter,
            Trickle,
            PartFrom,
            ShortRange,
            ClaimLength,
            ClaimLengthText
        };
        Kind kind = Kind::Status;
        int status = 0;
        std::uint64_t bytes = 0;
        std::chrono::milliseconds duration{0};
        std::string text;

        // Answers with this status and a short text body.
        static Fault answer(int status) { return {Kind::Status, status, 0, {}}; }
        // Sends the headers and the first `bytes` of the body, then closes the connection.
        static Fault drop_after(std::uint64_t bytes) { return {Kind::DropAfter, 0, bytes, {}}; }
        // Waits `duration` before answering (normally, if the client still listens).
        static Fault stall_before_headers(std::chrono::milliseconds duration)
        {
            return {Kind::StallBeforeHeaders, 0, 0, duration};
        }
        // Sends `bytes` of the body, waits `duration`, then closes the connection.
        static Fault stall_after(std::uint64_t bytes, std::chrono::milliseconds duration)
        {
            return {Kind::StallAfter, 0, bytes, duration};
        }
        // Sends the body `bytes` at a time with a pause of `duration` before each piece.
        static Fault trickle(std::uint64_t bytes, std::chrono::milliseconds duration)
        {
            return {Kind::Trickle, 0, bytes, duration};
        }
        // Answers 206 with the file from `offset` on, whatever the request asked for.
        static Fault part_from(std::uint64_t offset) { return {Kind::PartFrom, 0, offset, {}}; }
        // Answers a Range request with 206 and only `bytes` of the rest (Content-Range and
        // Content-Length say so truthfully: the part stops short of the end).
        static Fault short_range(std::uint64_t bytes) { return {Kind::ShortRange, 0, bytes, {}}; }
        // Sends the body chunked yet with "Content-Length: <length>".
        static Fault claim_length(std::uint64_t length) { return {Kind::ClaimLength, 0, length, {}}; }
        // Sends the body chunked yet with "Content-Length: <text>".
        static Fault claim_length_text(std::string text) { return {Kind::ClaimLengthText, 0, 0, {}, std::move(text)}; }
    };

    using FileOptions = PackageFileOptions;

    struct RecordedRequest {
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        // The value of the first header of that name (any case), or "".
        std::string header(std::string_view name) const;
    };

    // Starts listening; aborts the test program when no port can be bound.
    PackageServer();
    ~PackageServer();
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string url(std::string_view path) const;

    void add_file(const std::string& path, std::string contents, FileOptions options = {});
    // A body of `size` bytes made on the fly (generated_bytes), never held in memory whole.
    void add_generated_file(const std::string& path, std::uint64_t size, FileOptions options = {});
    // Answers requests for path with 302 to target_path on this server.
    void add_redirect(const std::string& path, const std::string& target_path);
    void add_fault(const std::string& path, Fault fault);

    // The validator the answers for path carry now ("" for none).
    std::string validator(const std::string& path) const;

    int request_count(const std::string& path) const;
    // Requests of every path.
    int total_request_count() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;

    // The bytes [offset, offset + size) of any generated file.
    static std::string generated_bytes(std::uint64_t offset, std::size_t size);

private:
    struct Entry {
        std::optional<std::string> contents;
        std::uint64_t generated_size = 0;
        FileOptions options;
        std::string redirect_target;
        std::deque<Fault> faults;
        int version = 0;  // counts the contents a path has had, for its validator
    };

    static std::string validator_of(const Entry& entry);
    void answer(const httplib::Request& request, httplib::Response& response);
    // Waits duration or until the server stops; false when it stops.
    bool wait(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_changed;
    bool m_stopping = false;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
    int m_versions = 0;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace velk::testing
