// app::Bridge: which calls reach the shell and which the core, what each answers, and the
// content types both shells send for the web app's files.
#include "app/bridge.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "models/app_config.h"
#include "recording_event_sink.h"

namespace velk {
namespace {

using command::Reply;

// A shell that records what it was asked, in order, and answers the folder picker with
// what the test set.
class RecordingShell final : public app::Shell {
public:
    // Only the main window exists for this shell. This method, show_window and open_devtools
    // answer without a log entry, so the log tells nothing about calls to them.
    bool has_window(std::string_view label) override { return label == app::kMainWindow; }
    Result<void> show_window(std::string_view) override { return {}; }
    void focus_window(std::string_view label) override { record("focus " + std::string(label)); }
    void minimize_window(std::string_view label) override { record("minimize " + std::string(label)); }
    void close_window(std::string_view label) override { record("close " + std::string(label)); }
    void start_dragging(std::string_view label) override { record("drag " + std::string(label)); }
    void pick_folder(std::string_view title, const std::optional<std::string>& default_path, FolderChosen done) override
    {
        record("folder " + std::string(title) + "|" + default_path.value_or("<none>"));
        // Answers before returning, on the caller's thread. record() has released m_mutex by now,
        // which matters because the handler made in answer_of calls log() and locks it again.
        done(folder);
    }
    bool open_devtools(std::string_view) override { return true; }

    void record(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(what));
    }
    std::vector<std::string> log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    // Stays as set for every later picker call, so a test assigns it before each answer it wants;
    // nullopt stands for no folder chosen.
    std::optional<std::string> folder;

private:
    // Mutable because log() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// Fixture that wires a real core and bridge to a recording shell and sends calls through either
// entry point, blocking until the answer arrives.
class BridgeTest : public ::testing::Test {
protected:
    // Runs after all members are built, so the config enters state once core already exists. Its
    // "zh" is what get_language answers below.
    BridgeTest() { state.manage(models::AppConfig{"zh", std::nullopt}); }

    // The answer of one call, and what the shell had been asked when it came.
    struct Answer {
        // An empty optional never equals a Reply, so a call that settles without one fails the
        // comparison.
        std::optional<Reply> reply;
        std::vector<std::string> shell_before_reply;
    };

    template<typename Send>
    Answer answer_of(Send&& send)
    {
        // The promise lets the reply come from another thread: get() waits for it. A handler that
        // is kept but never called would hang the test, and a second call would throw from
        // set_value. The log is copied inside the handler, which fixes what the shell had recorded
        // at the moment of the answer.
        std::promise<Answer> settled;
        auto future = settled.get_future();
        send([&](std::optional<Reply> reply) { settled.set_value(Answer{std::move(reply), shell.log()}); });
        return future.get();
    }
    Answer call(std::string name, std::string arguments = "{}")
    {
        return answer_of([&](command::ReplyHandler done) { bridge.call(name, arguments, std::move(done)); });
    }
    Answer message(std::string text)
    {
        return answer_of([&](command::ReplyHandler done) { bridge.receive_message(text, std::move(done)); });
    }

    // Declaration order matters: core is built from state, events and shell, and bridge from core
    // and shell, and destruction runs the other way round.
    StateRegistry state;
    testing::RecordingEventSink events;
    RecordingShell shell;
    app::AppCore core{state, events, shell, "app-images://localhost/"};
    app::Bridge bridge{core, shell};
};

TEST_F(BridgeTest, WindowNamesAnswerNullBeforeTheShellActs)
{
    struct Case {
        std::string name;
        std::string asked;
    };
    for (const Case& c : std::vector<Case>{{"window:close", "close main"},
                                           {"window:minimize", "minimize main"},
                                           {"window:start-dragging", "drag main"}}) {
        // The log grows across the cases: the second one starts with before = 1, and its answer
        // must still see one entry, with "minimize main" added only afterwards.
        size_t before = shell.log().size();
        auto answer = call(c.name, R"({"ignored": 1})");
        EXPECT_EQ(answer.reply, (Reply{true, "null"})) << c.name;
        EXPECT_EQ(answer.shell_before_reply.size(), before) << c.name << ": the answer comes first";
        EXPECT_EQ(shell.log().back(), c.asked);
    }
}

TEST_F(BridgeTest, FolderDialogDecodesItsArgumentsOnce)
{
    struct Case {
        std::string arguments;
        std::string asked;
    };
    // The raw literal holds two backslashes, which JSON decodes to one; the expected text is an
    // ordinary C++ literal, so its "\\" is that single backslash. Wrong types and unreadable
    // arguments still open the picker, with an empty title and no default path.
    const Case cases[] = {
        {R"({"title": "Pick", "defaultPath": "C:\\VELK"})", "folder Pick|C:\\VELK"},
        {R"({"title": 5, "defaultPath": null})", "folder |<none>"},  // only strings count
        {R"({"defaultPath": "D:\\"})", "folder |D:\\"},
        {"not json", "folder |<none>"},
        {R"(["Pick"])", "folder |<none>"},
        {R"({"title": "A", "title": "B"})", "folder |<none>"},  // a duplicate key is no object
    };
    for (const auto& c : cases) {
        shell.folder = std::nullopt;
        EXPECT_EQ(call("dialog:folder", c.arguments).reply, (Reply{true, "null"})) << c.arguments;
        EXPECT_EQ(shell.log().back(), c.asked) << c.arguments;
    }
    shell.folder = "D:\\VELK Apps";
    // The chosen path comes back as a JSON string, so its one backslash is doubled again.
    EXPECT_EQ(call("dialog:folder").reply, (Reply{true, R"("D:\\VELK Apps")"}));
    shell.folder = "C:\\m\xff";  // a host name that is not UTF-8
    // The byte 0xFF becomes U+FFFD, the three bytes EF BF BD, which keeps the reply valid UTF-8.
    EXPECT_EQ(call("dialog:folder").reply, (Reply{true, "\"C:\\\\m\xEF\xBF\xBD\""}));
}

TEST_F(BridgeTest, EveryOtherNameIsACommandOfTheCore)
{
    EXPECT_EQ(call("get_language").reply, (Reply{true, "\"zh\""}));
    // Only the four reserved names reach the shell.
    EXPECT_EQ(call("window:focus").reply, (Reply{false, "\"command window:focus not found\""}));
    // Reserved names match by exact case, so a capital W makes this an unknown command.
    EXPECT_EQ(call("Window:close").reply, (Reply{false, "\"command Window:close not found\""}));
    EXPECT_TRUE(shell.log().empty());
}

TEST_F(BridgeTest, ProductWindowMessagesCarryTheNameAndTheArguments)
{
    EXPECT_EQ(message(R"({"cmd": "get_language"})").reply, (Reply{true, "\"zh\""}));
    // The string "1" where a list is expected shows that args reach the command. The error text is
    // itself a JSON string, hence the escaped quotes inside it.
    EXPECT_EQ(message(R"({"cmd": "get_softwares_install_status", "args": {"ids": "1"}})").reply,
              (Reply{false, "\"invalid args `ids` for command `get_softwares_install_status`: invalid type: string "
                            "\\\"1\\\", expected a sequence\""}));
    EXPECT_EQ(message(R"({"cmd": "window:minimize", "args": {}})").reply, (Reply{true, "null"}));
    // In turn: two values that are no object, a missing cmd, a cmd that is no string, and cut-off
    // JSON. Each still gets a failed reply.
    for (std::string bad : {"null", "[]", R"({"args": {}})", R"({"cmd": 3})", "{"}) {
        EXPECT_EQ(message(bad).reply, (Reply{false, "\"invalid bridge message\""})) << bad;
    }
    // Comparing the whole log also shows that the commands and the malformed messages recorded
    // nothing.
    EXPECT_EQ(shell.log(), (std::vector<std::string>{"minimize main"}));
}

TEST(ContentType, OneTableForBothShells)
{
    struct Case {
        std::string_view path, type;
    };
    // The last ending decides: "index.js.map" is JSON, not JavaScript. An unknown ending or none
    // at all falls back to application/octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index.css", "text/css; charset=utf-8"},
        {"/assets/index.js.map", "application/json"},
        {"/fonts/license-ofl.txt", "text/plain; charset=utf-8"},
        {"/fonts/OPPOSans.woff2", "font/woff2"},
        {"/fonts/face.otf", "font/otf"},
        {"/logo.svg", "image/svg+xml"},
        {"/intro.webm", "video/webm"},
        {"/module.wasm", "application/wasm"},
        {"/index.HTML", "application/octet-stream"},  // endings are exact
        {"/LICENSE", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace velk
