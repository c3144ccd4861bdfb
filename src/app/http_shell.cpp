#include "app/http_shell.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "base/stop.h"
#include "utils/strict_json.h"

namespace velk::app {
namespace {

using utils::json::Json;

// One open GET /events: the frames not yet written to it.
struct EventListener {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> frames;
    bool closed = false;
};

// Every open event stream. A broadcast reaches all of them under one lock, so every
// listener sees the events in the same order as emit() was called.
class EventStreams {
public:
    std::shared_ptr<EventListener> subscribe()
    {
        auto listener = std::make_shared<EventListener>();
        std::lock_guard lock(m_mutex);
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

// Enough request threads for several event streams, a browser's parallel requests and
// commands that wait for their worker at once.
constexpr std::size_t kRequestThreads = 64;

std::string_view ui_content_type(const std::filesystem::path& file)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    std::string extension = file.extension().string();
    for (const auto& [ending, type] : kTypes) {
        if (extension == ending)
            return type;
    }
    return "application/octet-stream";
}

std::optional<std::string> read_host_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void reply_json(httplib::Response& response, int status, const std::string& json)
{
    response.status = status;
    response.set_content(json, "application/json");
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct HttpShell::Impl {
    HttpShellOptions options;
    httplib::Server server;
    int port = 0;
    EventStreams streams;
    AppCore* core = nullptr;

    std::mutex folder_mutex;
    std::deque<std::optional<std::string>> folder_answers;

    // Set once the window has been destroyed and the close request has been answered.
    std::mutex finish_mutex;
    std::condition_variable finish_wake;
    bool destroyed = false;
    bool finished = false;

    std::thread listener;
};

HttpShell::HttpShell(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HttpShell::~HttpShell()
{
    m_impl->streams.close_all();
    m_impl->server.stop();
    if (m_impl->listener.joinable())
        m_impl->listener.join();
}

Result<std::unique_ptr<HttpShell>> HttpShell::create(HttpShellOptions options)
{
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    int port = impl->options.port;
    bool bound = port == 0 ? (port = impl->server.bind_to_any_port("127.0.0.1")) > 0
                           : impl->server.bind_to_port("127.0.0.1", port);
    if (!bound)
        return Error("cannot listen on 127.0.0.1 port " + std::to_string(impl->options.port));
    impl->port = port;
    std::unique_ptr<HttpShell> shell(new HttpShell(std::move(impl)));
    shell->register_routes();
    return shell;
}

std::string HttpShell::base_url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::string HttpShell::image_address_prefix() const { return base_url() + "/app-images/"; }

void HttpShell::serve(AppCore& core)
{
    m_impl->core = &core;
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
    auto& server = m_impl->server;
    Impl& impl = *m_impl;
    server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});

    server.Post(R"(/invoke/([^/]+))", [&impl](const httplib::Request& request, httplib::Response& response) {
        if (!impl.core)
            return reply_json(response, 503, json_text("the core is not ready"));
        std::promise<std::optional<command::Reply>> settled;
        auto reply = settled.get_future();
        impl.core->invoke(request.matches[1].str(), request.body,
                          [&settled](std::optional<command::Reply> outcome) { settled.set_value(std::move(outcome)); });
        auto outcome = reply.get();
        if (!outcome) {
            // The task stopped on a broken invariant; the product leaves such a call
            // unanswered, the harness says so instead of holding the connection.
            response.status = 500;
            return;
        }
        reply_json(response, outcome->ok ? 200 : 400, outcome->json);
    });

    server.Get("/events", [&impl](const httplib::Request&, httplib::Response& response) {
        auto listener = impl.streams.subscribe();
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider(
            "text/event-stream",
            [listener](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    // Sent at once, so a client knows its subscription stands before it
                    // triggers anything.
                    static constexpr std::string_view kOpened = ": connected\n\n";
                    return sink.write(kOpened.data(), kOpened.size());
                }
                std::deque<std::string> frames;
                bool closed;
                {
                    std::unique_lock lock(listener->mutex);
                    listener->wake.wait_for(lock, kKeepAliveInterval,
                                            [&] { return listener->closed || !listener->frames.empty(); });
                    frames.swap(listener->frames);
                    closed = listener->closed;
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
            },
            [&impl, listener](bool) { impl.streams.unsubscribe(listener); });
    });

    server.Post(R"(/window/(close|minimize|focus|start-dragging))",
                [this, &impl](const httplib::Request& request, httplib::Response& response) {
                    std::string operation = request.matches[1].str();
                    response.status = 200;
                    if (operation == "minimize")
                        return minimize_window(kMainWindow);
                    if (operation == "focus")
                        return focus_window(kMainWindow);
                    if (operation == "start-dragging")
                        return start_dragging(kMainWindow);
                    close_window(kMainWindow);
                    // The process may end only once this answer has gone out: the releaser
                    // runs after the response has been written.
                    response.set_chunked_content_provider(
                        "text/plain",
                        [](size_t, httplib::DataSink& sink) {
                            sink.done();
                            return true;
                        },
                        [&impl](bool) {
                            std::lock_guard lock(impl.finish_mutex);
                            impl.finished = true;
                            impl.finish_wake.notify_all();
                        });
                });

    server.Post("/dialog/folder", [this](const httplib::Request& request, httplib::Response& response) {
        std::string title;
        std::optional<std::string> default_path;
        if (auto body = utils::json::parse_strict(request.body); body.has_value() && body.value().is_object()) {
            if (const auto* member = utils::json::find_member(body.value(), "title"); member && member->is_string())
                title = member->get<std::string>();
            if (const auto* member = utils::json::find_member(body.value(), "defaultPath");
                member && member->is_string())
                default_path = member->get<std::string>();
        }
        auto folder = pick_folder(title, default_path);
        reply_json(response, 200, folder ? json_text(*folder) : "null");
    });

    server.Post("/test/folder", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = utils::json::parse_strict(request.body);
        if (body.is_error() || !(body.value().is_string() || body.value().is_null()))
            return reply_json(response, 400, json_text("the body must be a JSON string or null"));
        queue_folder_answer(body.value().is_null() ? std::nullopt
                                                   : std::optional<std::string>(body.value().get<std::string>()));
        response.status = 200;
    });

    server.Get("/harness-config.json", [&impl](const httplib::Request&, httplib::Response& response) {
        utils::json::OrderedJson config = {
            {"cloudBase", impl.options.cloud_base ? Json(*impl.options.cloud_base) : Json(nullptr)}};
        reply_json(response, 200, config.dump());
    });

    server.Get("/app-images/.*", [&impl](const httplib::Request& request, httplib::Response& response) {
        // The raw target, still percent-encoded: the image protocol decodes it itself, as it
        // must for the product's web view.
        static constexpr std::string_view kPrefix = "/app-images";
        std::string_view target = request.target;
        if (target.starts_with(kPrefix))
            target.remove_prefix(kPrefix.size());
        auto image = impl.core ? impl.core->image(target) : utils::image_protocol::ImageResponse{};
        response.status = image.status;
        if (image.content_type)
            response.set_content(image.body, image.content_type->c_str());
    });

    server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
        const auto& folder = impl.options.ui_dir;
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder / "index.html", error)) {
            response.status = 404;
            return response.set_content("The web app is not built (no index.html in its folder).", "text/plain");
        }
        std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
        for (const auto& part : relative) {
            if (part == "..")
                return void(response.status = 404);
        }
        std::filesystem::path file = folder / relative;
        if (relative.empty() || std::filesystem::is_directory(file, error))
            file /= "index.html";
        auto contents = read_host_file(file);
        if (!contents || !std::filesystem::is_regular_file(file, error))
            return void(response.status = 404);
        // A provider with a known length is sent as it is: cpp-httplib would otherwise
        // compress the app's script with Brotli at its slowest setting on every load.
        auto body = std::make_shared<std::string>(std::move(*contents));
        response.set_content_provider(body->size(), std::string(ui_content_type(file)),
                                      [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(body->data() + offset, length);
                                      });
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
void HttpShell::focus_window(std::string_view) {}
void HttpShell::minimize_window(std::string_view) {}
void HttpShell::start_dragging(std::string_view) {}

void HttpShell::close_window(std::string_view label)
{
    {
        std::lock_guard lock(m_impl->finish_mutex);
        if (label != kMainWindow || m_impl->destroyed)
            return;
        m_impl->destroyed = true;
    }
    if (!m_impl->core)
        return;
    // As in the product, a broken invariant in this handler ends the process.
    if (!run_stoppable([this] { m_impl->core->window_destroyed(); })) {
        std::fflush(nullptr);
        std::_Exit(kStopExitCode);
    }
}

std::optional<std::string> HttpShell::pick_folder(std::string_view, const std::optional<std::string>&)
{
    std::lock_guard lock(m_impl->folder_mutex);
    if (m_impl->folder_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_impl->folder_answers.front());
    m_impl->folder_answers.pop_front();
    return answer;
}

void HttpShell::queue_folder_answer(std::optional<std::string> folder)
{
    std::lock_guard lock(m_impl->folder_mutex);
    m_impl->folder_answers.push_back(std::move(folder));
}

// The page is in a browser that has its own developer tools; there is nothing to open.
bool HttpShell::open_devtools(std::string_view label) { return has_window(label); }

void HttpShell::emit(std::string_view name, std::string payload)
{
    std::string frame;
    frame.reserve(name.size() + payload.size() + 16);
    frame.append("event: ").append(name).append("\ndata: ").append(payload).append("\n\n");
    m_impl->streams.broadcast(frame);
}

}  // namespace velk::app
