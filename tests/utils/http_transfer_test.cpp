// The seam to the HTTP library (libcurl here, WinHTTP on Windows) against a loopback server:
// what goes out, the final head after a redirect, a POST with a JSON body, and a sink that
// stops the transfer. The package download's own rules are in http_test.cpp.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "utils/transfer.h"

namespace velk::utils::http {
namespace {

// Answers /echo with what the request carried (method, body, a few headers as response
// headers), /moved with a redirect to /echo, and /big with 4 MiB.
class EchoServer {
public:
    // Returns once the accept loop is running, so a test can send its request straight away.
    EchoServer()
    {
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Method", request.method);
            response.set_header("X-Range", request.get_header_value("Range"));
            response.set_header("X-Content-Type", request.get_header_value("Content-Type"));
            response.set_header("X-User-Agent", request.get_header_value("User-Agent"));
            response.set_header("ETag", "\"e1\"");
            response.set_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
            // A request without a body gets the five bytes "empty", so a GET has content that a
            // range can cut. The library applies the Range header itself: from byte 2 on, "empty"
            // becomes "pty" with status 206.
            response.set_content(request.body.empty() ? "empty" : request.body, "application/json");
        };
        m_server.Get("/echo", echo);
        m_server.Post("/echo", echo);
        m_server.Get("/moved",
                     [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo"); });
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(std::size_t{4} << 20, 'x'), "application/octet-stream");
        });
        // Binding happens before the thread starts, so m_port is already set when url() reads it
        // and no other thread writes it. The system picks a free port, which lets several servers
        // run at once.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only reaches a server that has entered its accept loop.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind() return, and the join then waits for the thread. The order
    // matters: joining first would wait forever, and destroying a thread that is still joinable
    // ends the process.
    ~EchoServer()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Keeps what arrives; stops after stop_after bytes of body when set.
struct RecordingSink final : ResponseSink {
    bool on_head(const ResponseHead& arrived) override
    {
        ++heads;
        head = arrived;
        return true;
    }
    bool on_body(std::span<const char> piece) override
    {
        // The head must have arrived, exactly once, before the first piece of body.
        EXPECT_EQ(heads, 1);
        body.append(piece.data(), piece.size());
        // The piece that reaches the limit is kept whole, so body can end up longer than
        // stop_after. With stop_after = 1, the first non-empty piece already answers false.
        return !stop_after || body.size() < *stop_after;
    }
    std::string field(std::string_view name) const
    {
        for (const HeaderField& candidate : head.fields)
            if (equals_ignoring_case(candidate.name, name))
                return candidate.value;
        return "<none>";
    }

    int heads = 0;
    ResponseHead head;
    std::string body;
    std::optional<std::size_t> stop_after;
};

TEST(HttpTransfer, RequestsGoOutAsGivenAndTheFinalHeadComesBack)
{
    EchoServer server;
    struct Case {
        const char* name;
        TransferRequest request;
        long status;
        std::string method, body, range, content_type;
    };
    // The number in each request is the first byte wanted: 2 goes out as "bytes=2-", while 0 sends
    // no Range header.
    const Case cases[] = {
        {"GET through a redirect", {"GET", server.url("/moved"), {}, 0, ""}, 200, "GET", "empty", "", ""},
        {"GET with a range", {"GET", server.url("/echo"), {}, 2, ""}, 206, "GET", "pty", "bytes=2-", ""},
        {"POST with a JSON body",
         {"POST", server.url("/echo"), {"Content-Type: application/json"}, 0, R"({"id":7,"name":"é"})"},
         200,
         "POST",
         R"({"id":7,"name":"é"})",
         "",
         "application/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        TransferOutcome outcome = perform(c.request, {}, sink);
        EXPECT_EQ(outcome.kind, TransferOutcome::Kind::completed) << outcome.detail;
        EXPECT_TRUE(outcome.response_arrived);
        // The redirect's own head must not reach the sink. For /moved that means one head with
        // status 200, and no Location field further down.
        EXPECT_EQ(sink.heads, 1);
        EXPECT_EQ(sink.head.status, c.status);
        EXPECT_EQ(sink.body, c.body);
        EXPECT_EQ(sink.field("X-Method"), c.method);
        EXPECT_EQ(sink.field("X-Range"), c.range);
        EXPECT_EQ(sink.field("X-Content-Type"), c.content_type);
        EXPECT_EQ(sink.field("X-User-Agent"), "");
        EXPECT_EQ(sink.field("Content-Type"), "application/json");
        // The length counts bytes, not characters: "é" takes two in UTF-8, so the JSON body is 20
        // bytes long.
        EXPECT_EQ(sink.field("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(sink.field("ETag"), "\"e1\"");
        EXPECT_EQ(sink.field("Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
        EXPECT_EQ(sink.field("Location"), "<none>");
    }
}

TEST(HttpTransfer, SinkThatAnswersFalseEndsTheTransfer)
{
    EchoServer server;
    RecordingSink sink;
    sink.stop_after = 1;
    TransferOutcome outcome = perform({"GET", server.url("/big"), {"Connection: close"}, 0, "", true}, {}, sink);
    EXPECT_EQ(outcome.kind, TransferOutcome::Kind::stopped_by_sink);
    EXPECT_TRUE(outcome.response_arrived);
    EXPECT_FALSE(sink.body.empty());
    // Less than the full 4194304 bytes shows that the transfer ended early and was not merely
    // reported as stopped.
    EXPECT_LT(sink.body.size(), std::size_t{4} << 20);
}

TEST(HttpTransfer, NoServerIsAFailureBeforeAnyResponse)
{
    // The address outlives its server: the inner block ends by stopping it and releasing the port,
    // so nothing is expected to listen there when perform() runs.
    std::string url;
    {
        EchoServer gone;
        url = gone.url("/echo");
    }
    RecordingSink sink;
    TransferOutcome outcome = perform({"GET", url, {}, 0, ""}, {}, sink);
    EXPECT_EQ(outcome.kind, TransferOutcome::Kind::failed);
    EXPECT_FALSE(outcome.response_arrived);
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_EQ(sink.heads, 0);
}

}  // namespace
}  // namespace velk::utils::http
