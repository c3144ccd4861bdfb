// HttpShell: the test harness's shell. It serves the web app and the bridge over HTTP on
// 127.0.0.1 so that the page runs in an ordinary browser and tests drive the real core.
// Never part of the product. The protocol (docs/bridge.md) is fixed:
//
//   POST /invoke/<command>    JSON object body -> 200 + result JSON, or 400 + error string
//   GET  /events              Server-Sent Events, one "event:"/"data:" frame per broadcast
//   POST /window/<close|minimize|focus|start-dragging>   200; close ends the harness
//   POST /dialog/folder       the next folder queued by POST /test/folder, or null
//   POST /test/folder         JSON string (Windows form) or null: queues the next answer
//   GET  /harness-config.json {"cloudBase": <--cloud-base or null>}
//   GET  /app-images/<path>   the image protocol
//   GET  /, other files       the built web app, when its folder exists
//
// Only the harness's own page may drive it: a foreign Host or Origin, a request another
// site's page sends, a body over 1 MiB or of unannounced length and a command body that is not application/json are
// refused before any route runs; no CORS headers are sent. Every connection has its own
// thread (bounded), so event streams and slow clients never hold a command's answer; a
// request must arrive whole within a deadline and its head within a cap (431 past it), so
// clients that never finish sending give their threads back.
//
// One window, "main", which exists from the start. emit() and the Shell operations may be
// called from any thread; serve() runs on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "base/result.h"
#include "command/event_sink.h"

namespace velk::app {

class Bridge;

struct HttpShellOptions {
    int port = 0;  // 0: any free port
    std::optional<std::string> cloud_base;
    std::filesystem::path ui_dir;  // the built web app (index.html and its files)
};

class HttpShell final : public Shell, public command::EventSink {
public:
    // Binds the port on 127.0.0.1, for this process alone (no port sharing). Errors: the
    // port cannot be bound (it is in use, by another harness too).
    static Result<std::unique_ptr<HttpShell>> create(HttpShellOptions options);
    ~HttpShell() override;
    HttpShell(const HttpShell&) = delete;
    HttpShell& operator=(const HttpShell&) = delete;

    // "http://127.0.0.1:<port>".
    std::string base_url() const;
    // base_url() + "/app-images/": where the page's logo addresses point.
    std::string image_address_prefix() const;

    // Answers requests through the bridge until the window is closed (POST /window/close),
    // which runs the window-destroyed handler, answers 200 and ends every event stream; then
    // returns. REQUIRES: called once, on the main thread; bridge outlives the call.
    void serve(Bridge& bridge);

    // Shell
    bool has_window(std::string_view label) override;
    Result<void> show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void minimize_window(std::string_view label) override;
    void close_window(std::string_view label) override;
    void start_dragging(std::string_view label) override;
    // Answers at once with the next queued folder.
    void pick_folder(std::string_view title, const std::optional<std::string>& default_path,
                     FolderChosen done) override;
    bool open_devtools(std::string_view label) override;

    // EventSink: queues the frame for every open event stream, in call order.
    void emit(std::string_view name, std::string payload) override;

    // The answer of the next folder pick (nullopt: none chosen).
    void queue_folder_answer(std::optional<std::string> folder);

private:
    struct Impl;
    explicit HttpShell(std::unique_ptr<Impl> impl);
    void register_routes();

    std::unique_ptr<Impl> m_impl;
};

}  // namespace velk::app
