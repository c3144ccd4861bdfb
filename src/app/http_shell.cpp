#include "app/http_shell.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "app/bridge.h"
#include "app/http_connection.h"
#include "base/stop.h"
#include "platform/file.h"
#include "utils/http.h"
#include "utils/strict_json.h"

namespace velk::app {
namespace {

using utils::http::equals_ignoring_case;
using utils::json::Json;

// One open GET /events: the frames not yet written to it.
struct EventListener {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> frames;
    bool closed = false;
};

// Streams past this are refused, so that event streams alone never hold every connection
// thread.
constexpr std::size_t kMaxEventStreams = 64;

// Every open event stream. A broadcast reaches all of them under one lock, so every
// listener sees the events in the same order as emit() was called.
class EventStreams {
public:
    // nullptr when kMaxEventStreams are open already.
    std::shared_ptr<EventListener> subscribe()
    {
        auto listener = std::make_shared<EventListener>();
        std::lock_guard lock(m_mutex);
        if (m_listeners.size() >= kMaxEventStreams)
            return nullptr;
        listener->closed = m_closing;
        m_listeners.push_back(listener);
        return listener;
    }

    void unsubscribe(const std::shared_ptr<EventListener>& listener)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_listeners, listener);
    }

    void broadcast(const std::string& frame)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& listener : m_listeners) {
            {
                std::lock_guard listener_lock(listener->mutex);
                listener->frames.push_back(frame);
            }
            listener->wake.notify_one();
        }
    }

    // Ends every stream once its pending frames are written.
    void close_all()
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        for (const auto& listener : m_listeners) {
            {
                std::lock_guard listener_lock(listener->mutex);
                listener->closed = true;
            }
            listener->wake.notify_one();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<EventListener>> m_listeners;
    bool m_closing = false;
};

// A comment line every so often lets a stream notice a client that has gone away.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// The largest argument object is a list of a few applications; a body beyond this is
// refused before it is read, so nobody can make the harness hold it in memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{1024} * 1024;

// A connection holds its thread while it lives: an event stream for as long as the page
// stays, a slow client until its read or write times out. One thread per connection keeps
// those from ever leaving a command without a thread; the bound only keeps a flood of
// connections from taking the machine (the connections past it wait their turn).
constexpr std::size_t kMaxConnectionThreads = 256;

class ConnectionThreads final : public httplib::TaskQueue {
public:
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> connection) override
    {
        std::lock_guard lock(m_mutex);
        join_finished();
        if (m_running < kMaxConnectionThreads) {
            ++m_running;
            m_threads.emplace_back(
                [this, connection = std::move(connection)]() mutable { run(std::move(connection)); });
        } else {
            m_waiting.push_back(std::move(connection));
        }
    }

    // Waits until every accepted connection, waiting ones included, has been served.
    void shutdown() override
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_running == 0; });
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
        m_finished.clear();
    }

private:
    void run(std::function<void()> connection)
    {
        for (;;) {
            connection();
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                --m_running;
                m_finished.push_back(std::this_thread::get_id());
                m_idle.notify_all();
                return;
            }
            connection = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
    }

    // REQUIRES: m_mutex held. The threads listed have left run() and hold no lock.
    void join_finished()
    {
        for (auto id : m_finished) {
            auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                       [id](const std::thread& t) { return t.get_id() == id; });
            if (thread != m_threads.end()) {
                thread->join();
                m_threads.erase(thread);
            }
        }
        m_finished.clear();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::list<std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_running = 0;
};

// What a connection may send before its request is answered. The library's own limit is
// per read, so a client sending a byte every few seconds was never cut, and it caps no head:
// a whole request must now arrive within the time a connection kept alive may stay idle,
// and a head (a browser's is a few hundred bytes) within the cap.
constexpr HttpConnectionLimits kConnectionLimits{
    .request_deadline = std::chrono::seconds(5),
    .max_head_bytes = std::size_t{64} * 1024,
    .write_timeout = std::chrono::seconds(5),
};

// cpp-httplib listens with a backlog of five: a burst of connections (a test opening many
// event streams) overflows it and each connection past it waits a second for the SYN to be
// sent again. Listening again on the bound socket only raises the backlog (Windows keeps the
// first backlog and answers success; Wine passes the call on to the host).
class ListeningServer final : public httplib::Server {
public:
    void raise_backlog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    // The library's loop over the requests of one connection, with the library reading
    // each request only once HttpConnection holds its whole head.
    bool process_and_close_socket(socket_t socket) override
    {
        HttpConnection connection(socket, kConnectionLimits);
        bool served = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            auto head = connection.wait_for_head();
            if (head == HttpConnection::Head::too_large)
                connection.refuse_oversized_head();
            if (head != HttpConnection::Head::complete)
                break;
            bool closed = false;
            served = process_request(connection, left == 1, closed, {});
            if (!served || closed)
                break;
        }
        shutdown_and_close(socket);
        return served;
    }
};

// The address is taken for this harness alone: cpp-httplib's default also sets SO_REUSEPORT,
// with which a second harness could bind the same port and take half of the requests.
// SO_REUSEADDR stays so that a restart on a fixed port is not refused while the last run's
// connections linger in TIME_WAIT; on Linux it never lets two sockets listen on one address.
// On Windows SO_REUSEADDR does let a second socket take the address, and lingering
// connections never block a bind; there the exclusive option alone is set.
void exclusive_socket_options(socket_t socket)
{
    int yes = 1;
#ifdef _WIN32
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// cpp-httplib leaves Winsock's start to the program; without it every socket call fails.
bool start_sockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

// "application/json", with or without parameters such as "; charset=utf-8".
bool is_json_content_type(std::string_view content_type)
{
    std::string_view media_type = content_type.substr(0, content_type.find(';'));
    while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
        media_type.remove_suffix(1);
    while (!media_type.empty() && (media_type.front() == ' ' || media_type.front() == '\t'))
        media_type.remove_prefix(1);
    return equals_ignoring_case(media_type, "application/json");
}

// Why a request is refused before it reaches a route, if it is. The page is served from the
// harness's own origin, so nothing legitimate comes from elsewhere; these checks keep other
// web pages in the user's browser from driving the core.
struct Refusal {
    int status;
    std::string_view reason;
};

std::optional<Refusal> refusal_of(const httplib::Request& request, int port)
{
    // Only the harness's own names: a page under a rebound DNS name reaches 127.0.0.1 with
    // its own name in Host.
    std::string port_text = std::to_string(port);
    std::string host = request.get_header_value("Host");
    bool own_host = host == "127.0.0.1:" + port_text || equals_ignoring_case(host, "localhost:" + port_text) ||
                    (port == 80 && (host == "127.0.0.1" || equals_ignoring_case(host, "localhost")));
    if (!own_host)
        return Refusal{403, "the Host header does not name this harness"};

    if (request.has_header("Origin")) {
        std::string origin = request.get_header_value("Origin");
        if (origin != "http://127.0.0.1:" + port_text && !equals_ignoring_case(origin, "http://localhost:" + port_text))
            return Refusal{403, "requests from another origin are refused"};
    }
    // Browsers without Origin on every request still say where a request comes from. A
    // top-level navigation from elsewhere only shows the user a page and stays allowed.
    std::string site = request.get_header_value("Sec-Fetch-Site");
    if ((site == "cross-site" || site == "same-site") &&
        !(request.method == "GET" && request.get_header_value("Sec-Fetch-Mode") == "navigate"))
        return Refusal{403, "requests from another site are refused"};

    // The library reads a chunked body, or one that runs until the connection closes, with
    // no limit at all; browsers and fetch always announce the length.
    if (request.has_header("Transfer-Encoding") || (request.method == "POST" && !request.has_header("Content-Length")))
        return Refusal{411, "the request body must announce its length (Content-Length)"};
    if (request.has_header("Content-Length") &&
        request.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes)
        return Refusal{413, "the request body is too large"};

    // A form or a no-cors fetch of another page can send text/plain without asking first;
    // application/json makes the browser ask, and the harness never says yes.
    if (request.method == "POST" && request.path.starts_with("/invoke/") &&
        !is_json_content_type(request.get_header_value("Content-Type")))
        return Refusal{415, "commands take a JSON body (Content-Type: application/json)"};
    return std::nullopt;
}

// The web app's files are read through the platform's file objects like every other file,
// so its rules (no following links where they apply, the platform's share modes) hold here too.
std::optional<std::string> read_host_file(const std::filesystem::path& path)
{
    auto file = platform::open_resolved_for_reading(path);
    if (file.is_error())
        return std::nullopt;
    std::string contents(static_cast<std::size_t>(file.value()->size()), '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        auto* start = reinterpret_cast<std::uint8_t*>(contents.data()) + filled;
        auto count = file.value()->read_at(filled, std::span(start, contents.size() - filled));
        if (count.is_error())
            return std::nullopt;
        if (count.value() == 0)
            break;
        filled += count.value();
    }
    contents.resize(filled);
    return contents;
}

void reply_json(httplib::Response& response, int status, const std::string& json)
{
    response.status = status;
    response.set_content(json, "application/json");
}

std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs one call through the bridge and waits for its answer on this connection's thread.
std::optional<command::Reply> call_and_wait(Bridge& bridge, std::string name, std::string arguments_json)
{
    std::promise<std::optional<command::Reply>> settled;
    auto reply = settled.get_future();
    bridge.call(std::move(name), std::move(arguments_json),
                [&settled](std::optional<command::Reply> outcome) { settled.set_value(std::move(outcome)); });
    return reply.get();
}

// Writes one turn of an event stream: the opening comment first, then the frames queued
// since the last turn (or a keep-alive comment after a quiet interval), and ends the stream
// once it is closed. False when the client has gone.
bool write_event_frames(EventListener& listener, size_t offset, httplib::DataSink& sink)
{
    if (offset == 0) {
        // Sent at once, so a client knows its subscription stands before it triggers
        // anything.
        static constexpr std::string_view kOpened = ": connected\n\n";
        return sink.write(kOpened.data(), kOpened.size());
    }
    std::deque<std::string> frames;
    bool closed;
    {
        std::unique_lock lock(listener.mutex);
        listener.wake.wait_for(lock, kKeepAliveInterval, [&] { return listener.closed || !listener.frames.empty(); });
        frames.swap(listener.frames);
        closed = listener.closed;
    }
    if (frames.empty() && !closed)
        frames.emplace_back(": keep-alive\n\n");
    for (const auto& frame : frames) {
        if (!sink.write(frame.data(), frame.size()))
            return false;
    }
    if (closed)
        sink.done();
    return true;
}

// The file of the built web app in folder that the request's path names, index.html for a
// folder; 404 for anything outside the folder or missing, 400 for a control character.
void serve_web_app_file(const std::filesystem::path& folder, const httplib::Request& request,
                        httplib::Response& response)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / "index.html", error)) {
        response.status = 404;
        return response.set_content("The web app is not built (no index.html in its folder).", "text/plain");
    }
    // The path as decoded: a NUL would end the name where the file is opened while the
    // content type still came from the text after it.
    if (utils::image_protocol::has_control_character(request.path))
        return void(response.status = 400);
    std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
    for (const auto& part : relative) {
        if (part == "..")
            return void(response.status = 404);
    }
#ifdef _WIN32
    // A part with a drive ("/C:/x") would replace the folder when joined, and
    // "name:stream" names another stream of a file; neither is a file of the web app.
    if (request.path.find(':') != std::string::npos)
        return void(response.status = 404);
#endif
    std::filesystem::path file = folder / relative;
    if (relative.empty() || std::filesystem::is_directory(file, error))
        file /= "index.html";
    auto contents = read_host_file(file);
    if (!contents || !std::filesystem::is_regular_file(file, error))
        return void(response.status = 404);
    // A provider with a known length is sent as it is: cpp-httplib would otherwise
    // compress the app's script with Brotli at its slowest setting on every load.
    auto body = std::make_shared<std::string>(std::move(*contents));
    response.set_content_provider(body->size(), std::string(content_type_for(file.string())),
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, length);
                                  });
}

}  // namespace

struct HttpShell::Impl {
    HttpShellOptions options;
    ListeningServer server;
    int port = 0;
    EventStreams streams;
    Bridge* bridge = nullptr;

    std::mutex folder_mutex;
    std::deque<std::optional<std::string>> folder_answers;

    // Set once the window has been destroyed and the close request has been answered.
    std::mutex finish_mutex;
    std::condition_variable finish_wake;
    bool destroyed = false;
    bool finished = false;

    std::thread listener;

    // The routes, one group each, added once before the server listens.
    void add_request_checks();
    void add_command_routes();
    void add_event_routes();
    void add_window_and_dialog_routes(HttpShell& shell);
    void finish_after_reply(httplib::Response& response);
    void add_test_routes(HttpShell& shell);
    void add_image_routes();
    void add_file_routes();
};

HttpShell::HttpShell(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HttpShell::~HttpShell()
{
    m_impl->streams.close_all();
    m_impl->server.stop();
    if (m_impl->listener.joinable())
        m_impl->listener.join();
}

Result<std::unique_ptr<HttpShell>> HttpShell::create(HttpShellOptions options)
{
    if (!start_sockets())
        return Error("cannot start Windows Sockets");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->server.new_task_queue = [] { return new ConnectionThreads(); };
    impl->server.set_socket_options(exclusive_socket_options);
    impl->server.set_payload_max_length(kMaxBodyBytes);
    int port = impl->options.port;
    bool bound = port == 0 ? (port = impl->server.bind_to_any_port("127.0.0.1")) > 0
                           : impl->server.bind_to_port("127.0.0.1", port);
    if (!bound)
        return Error("cannot listen on 127.0.0.1 port " + std::to_string(impl->options.port));
    impl->server.raise_backlog();
    impl->port = port;
    std::unique_ptr<HttpShell> shell(new HttpShell(std::move(impl)));
    shell->register_routes();
    return shell;
}

std::string HttpShell::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string HttpShell::image_address_prefix() const
{
    return base_url() + "/app-images/";
}

void HttpShell::serve(Bridge& bridge)
{
    m_impl->bridge = &bridge;
    m_impl->listener = std::thread([this] { m_impl->server.listen_after_bind(); });
    {
        std::unique_lock lock(m_impl->finish_mutex);
        m_impl->finish_wake.wait(lock, [this] { return m_impl->finished; });
    }
    m_impl->streams.close_all();
    m_impl->server.stop();
}

void HttpShell::register_routes()
{
    // cpp-httplib tries the routes of a method in the order they were added: the web app's
    // catch-all comes last.
    m_impl->add_request_checks();
    m_impl->add_command_routes();
    m_impl->add_event_routes();
    m_impl->add_window_and_dialog_routes(*this);
    m_impl->add_test_routes(*this);
    m_impl->add_image_routes();
    m_impl->add_file_routes();
}

void HttpShell::Impl::add_request_checks()
{
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        auto refusal = refusal_of(request, port);
        if (!refusal)
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = refusal->status;
        // A refused body is never read, so the connection cannot carry another request.
        response.set_header("Connection", "close");
        response.set_content(std::string(refusal->reason), "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
}

void HttpShell::Impl::add_command_routes()
{
    server.Post(R"(/invoke/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!bridge)
            return reply_json(response, 503, json_text("the core is not ready"));
        auto outcome = call_and_wait(*bridge, request.matches[1].str(), request.body);
        if (!outcome) {
            // The task stopped on a broken invariant; the product leaves such a call
            // unanswered, the harness says so instead of holding the connection.
            response.status = 500;
            return;
        }
        reply_json(response, outcome->ok ? 200 : 400, outcome->json);
    });
}

void HttpShell::Impl::add_event_routes()
{
    server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        auto stream = streams.subscribe();
        if (!stream) {
            response.status = 503;
            return response.set_content("too many open event streams", "text/plain; charset=utf-8");
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider(
            "text/event-stream",
            [stream](size_t offset, httplib::DataSink& sink) { return write_event_frames(*stream, offset, sink); },
            [this, stream](bool) { streams.unsubscribe(stream); });
    });
}

void HttpShell::Impl::add_window_and_dialog_routes(HttpShell& shell)
{
    server.Post(R"(/window/(close|minimize|focus|start-dragging))",
                [this, &shell](const httplib::Request& request, httplib::Response& response) {
                    std::string operation = request.matches[1].str();
                    response.status = 200;
                    // The page never asks for the focus; a test may, and a browser tab has none.
                    if (operation == "focus")
                        return shell.focus_window(kMainWindow);
                    if (bridge)
                        call_and_wait(*bridge, "window:" + operation, "{}");
                    if (operation == "close")
                        finish_after_reply(response);
                });

    server.Post("/dialog/folder", [this](const httplib::Request& request, httplib::Response& response) {
        if (!bridge)
            return reply_json(response, 503, json_text("the core is not ready"));
        auto outcome = call_and_wait(*bridge, std::string(kDialogFolder), request.body);
        reply_json(response, 200, outcome ? outcome->json : "null");
    });
}

void HttpShell::Impl::finish_after_reply(httplib::Response& response)
{
    // The process may end only once this answer has gone out: the releaser runs after the
    // response has been written.
    response.set_chunked_content_provider(
        "text/plain",
        [](size_t, httplib::DataSink& sink) {
            sink.done();
            return true;
        },
        [this](bool) {
            std::lock_guard lock(finish_mutex);
            finished = true;
            finish_wake.notify_all();
        });
}

void HttpShell::Impl::add_test_routes(HttpShell& shell)
{
    server.Post("/test/folder", [&shell](const httplib::Request& request, httplib::Response& response) {
        auto body = utils::json::parse_strict(request.body);
        if (body.is_error() || !(body.value().is_string() || body.value().is_null()))
            return reply_json(response, 400, json_text("the body must be a JSON string or null"));
        shell.queue_folder_answer(body.value().is_null() ? std::nullopt
                                                         : std::optional<std::string>(body.value().get<std::string>()));
        response.status = 200;
    });
}

void HttpShell::Impl::add_image_routes()
{
    server.Get("/app-images/.*", [this](const httplib::Request& request, httplib::Response& response) {
        // The raw target, still percent-encoded: the image protocol decodes it itself, as it
        // must for the product's web view.
        static constexpr std::string_view kPrefix = "/app-images";
        std::string_view target = request.target;
        if (target.starts_with(kPrefix))
            target.remove_prefix(kPrefix.size());
        auto image = bridge ? bridge->image(target) : utils::image_protocol::ImageResponse{};
        response.status = image.status;
        // An SVG opened on its own would run its scripts in the harness's origin; as a logo
        // in an <img> it never runs any.
        response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
        response.set_header("X-Content-Type-Options", "nosniff");
        if (image.content_type)
            response.set_content(image.body, *image.content_type);
    });
}

void HttpShell::Impl::add_file_routes()
{
    server.Get("/harness-config.json", [this](const httplib::Request&, httplib::Response& response) {
        utils::json::OrderedJson config = {
            {"cloudBase", options.cloud_base ? Json(*options.cloud_base) : Json(nullptr)}};
        reply_json(response, 200, config.dump());
    });

    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        serve_web_app_file(options.ui_dir, request, response);
    });
}

bool HttpShell::has_window(std::string_view label)
{
    std::lock_guard lock(m_impl->finish_mutex);
    return label == kMainWindow && !m_impl->destroyed;
}

Result<void> HttpShell::show_window(std::string_view label)
{
    if (!has_window(label))
        return Error("window not found");
    return {};
}

// The page's own title bar asks for these; a browser tab has no window to move.
void HttpShell::focus_window(std::string_view)
{
}
void HttpShell::minimize_window(std::string_view)
{
}
void HttpShell::start_dragging(std::string_view)
{
}

void HttpShell::close_window(std::string_view label)
{
    {
        std::lock_guard lock(m_impl->finish_mutex);
        if (label != kMainWindow || m_impl->destroyed)
            return;
        m_impl->destroyed = true;
    }
    if (!m_impl->bridge)
        return;
    // As in the product, a broken invariant in this handler ends the process.
    if (!run_stoppable([this] { m_impl->bridge->window_destroyed(); })) {
        std::fflush(nullptr);
        std::_Exit(kStopExitCode);
    }
}

void HttpShell::pick_folder(std::string_view, const std::optional<std::string>&, FolderChosen done)
{
    std::optional<std::string> answer;
    {
        std::lock_guard lock(m_impl->folder_mutex);
        if (!m_impl->folder_answers.empty()) {
            answer = std::move(m_impl->folder_answers.front());
            m_impl->folder_answers.pop_front();
        }
    }
    done(std::move(answer));
}

void HttpShell::queue_folder_answer(std::optional<std::string> folder)
{
    std::lock_guard lock(m_impl->folder_mutex);
    m_impl->folder_answers.push_back(std::move(folder));
}

// The page is in a browser that has its own developer tools; there is nothing to open.
bool HttpShell::open_devtools(std::string_view label)
{
    return has_window(label);
}

void HttpShell::emit(std::string_view name, std::string payload)
{
    std::string frame;
    frame.reserve(name.size() + payload.size() + 16);
    frame.append("event: ").append(name).append("\ndata: ").append(payload).append("\n\n");
    m_impl->streams.broadcast(frame);
}

}  // namespace velk::app
