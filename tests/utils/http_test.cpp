// The single transfer against the loopback package server: limits, redirects, status texts,
// file errors and the process-wide thinning of progress reports.
#include "utils/http.h"

#include <gtest/gtest.h>

#include "package_server.h"
#include "test_support.h"

namespace velk::utils::http {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::PackageServer;
using testing::TestPrefix;
using Reports = std::vector<std::optional<std::uint32_t>>;

const std::string kTarget = "velk_lumora_lib::utils::http";

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { reset_progress_marks_for_testing(); }

    // Downloads path from the server into C:\dl\<name>.temp, collecting the reports.
    Result<void> fetch(const std::string& path, const std::string& name, Reports& reports, TransferLimits limits = {})
    {
        return download_to_file(server.url(path), temporary(name),
                                [&](std::optional<std::uint32_t> percentage) { reports.push_back(percentage); }, limits);
    }
    std::string temporary(const std::string& name) { return "C:\\dl\\" + name + ".temp"; }
    std::filesystem::path host(const std::string& name) { return prefix.drive_c() / "dl" / (name + ".temp"); }

    TestPrefix prefix;
    LogCapture log;
    PackageServer server;
};

TEST(HttpStatusText, CodeAndStandardReasonPhrase)
{
    struct Case {
        long status;
        const char* text;
    };
    for (const Case& c : {Case{404, "404 Not Found"}, Case{200, "200 OK"}, Case{203, "203 Non-Authoritative Information"},
                          Case{416, "416 Range Not Satisfiable"}, Case{500, "500 Internal Server Error"},
                          Case{599, "599"}})
        EXPECT_EQ(status_text(c.status), c.text);
}

TEST_F(HttpTest, FreshTransferSendsTheFixedHeadersAndReportsEachNewPercentage)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    std::string contents = PackageServer::generated_bytes(0, 100 * 8192);
    server.add_file("/pkg.zip", contents);

    Reports reports;
    ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));

    EXPECT_EQ(testing::read_file(host("pkg.zip")), contents);
    auto requests = server.requests("/pkg.zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(requests[0].header("Connection"), "close");
    EXPECT_EQ(requests[0].header("Range"), "");
    // Blocks of at most 8192 bytes are 1% each here, so every whole percentage comes once,
    // and the 0% of the start is never sent.
    Reports expected;
    for (std::uint32_t percentage = 1; percentage <= 100; ++percentage)
        expected.push_back(percentage);
    EXPECT_EQ(reports, expected);
}

TEST_F(HttpTest, LastPercentageIsSharedByAllTransfersOfTheProcess)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/a.zip", "small");
    server.add_file("/b.zip", "small too");
    server.add_file("/c.zip", PackageServer::generated_bytes(0, 4 * 8192));

    Reports first, second, third;
    ASSERT_TRUE(fetch("/a.zip", "a.zip", first));
    ASSERT_TRUE(fetch("/b.zip", "b.zip", second));
    ASSERT_TRUE(fetch("/c.zip", "c.zip", third));

    EXPECT_EQ(first, Reports{100u});
    // 100 again equals the last value reported by the earlier transfer: not sent.
    EXPECT_EQ(second, Reports{});
    // A transfer that starts after another reached 100 sends its first percentage normally.
    ASSERT_FALSE(third.empty());
    EXPECT_LT(*third.front(), 100u);
    EXPECT_EQ(third.back(), 100u);
}

TEST_F(HttpTest, EmptyBodyMakesAnEmptyFileWithoutReports)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/empty.zip", "");
    Reports reports;
    ASSERT_TRUE(fetch("/empty.zip", "empty.zip", reports));
    EXPECT_TRUE(std::filesystem::is_regular_file(host("empty.zip")));
    EXPECT_EQ(std::filesystem::file_size(host("empty.zip")), 0u);
    EXPECT_EQ(reports, Reports{});
}

TEST_F(HttpTest, StatusOutsideTwoHundredsFailsWithItsTextAndWritesNothing)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    struct Case {
        int status;
        const char* failure;
    };
    // 304 carries no Location, so it is a final answer like any other.
    for (const Case& c : {Case{404, "http code: 404 Not Found"}, Case{503, "http code: 503 Service Unavailable"},
                          Case{304, "http code: 304 Not Modified"}}) {
        SCOPED_TRACE(c.status);
        server.add_file("/pkg.zip", "contents");
        server.add_fault("/pkg.zip", PackageServer::Fault::answer(c.status));
        Reports reports;
        Result<void> result = fetch("/pkg.zip", "pkg.zip", reports);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.failure);
        EXPECT_FALSE(std::filesystem::exists(host("pkg.zip")));
        EXPECT_EQ(reports, Reports{});
    }
    EXPECT_FALSE(log.contains("http connect failed"));
    EXPECT_FALSE(log.contains("http read failed"));
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTen)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/real.zip", "the package");
    server.add_redirect("/moved.zip", "/real.zip");
    server.add_redirect("/loop.zip", "/loop.zip");

    Reports reports;
    ASSERT_TRUE(fetch("/moved.zip", "moved.zip", reports));
    EXPECT_EQ(testing::read_file(host("moved.zip")), "the package");
    EXPECT_EQ(server.requests("/real.zip").at(0).header("Accept"), "*/*");

    Result<void> looping = fetch("/loop.zip", "loop.zip", reports);
    ASSERT_TRUE(looping.is_error());
    EXPECT_EQ(looping.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_EQ(server.request_count("/loop.zip"), 11);  // the request and ten redirects
    EXPECT_TRUE(log.contains("ERROR " + kTarget + " - http connect failed: "));
}

TEST_F(HttpTest, NoResponseIsAConnectFailure)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/slow.zip", "late");
    // Far longer than the limit: a transfer that ignored the limit would succeed.
    server.add_fault("/slow.zip", PackageServer::Fault::stall_before_headers(20s));

    Reports reports;
    Result<void> stalled = fetch("/slow.zip", "slow.zip", reports, {.response_timeout = 300ms, .read_timeout = 30s});
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_TRUE(log.contains("ERROR " + kTarget + " - http connect failed: Timeout was reached"));

    // Nobody listens on the port of a server that is gone.
    std::string closed_url;
    {
        PackageServer gone;
        closed_url = gone.url("/pkg.zip");
    }
    Result<void> refused = download_to_file(closed_url, temporary("refused.zip"), [](auto) {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_FALSE(log.contains("http read failed"));
}

TEST_F(HttpTest, BodyThatStallsOrBreaksOffIsAReadFailureAndKeepsWhatArrived)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 200000);
    server.add_file("/stall.zip", contents);
    server.add_fault("/stall.zip", PackageServer::Fault::stall_after(50000, 20s));
    server.add_file("/drop.zip", contents);
    server.add_fault("/drop.zip", PackageServer::Fault::drop_after(70000));

    Reports reports;
    Result<void> stalled = fetch("/stall.zip", "stall.zip", reports, {.response_timeout = 30s, .read_timeout = 1s});
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_TRUE(log.contains("ERROR " + kTarget + " - http read failed: Timeout was reached"));
    EXPECT_EQ(testing::read_file(host("stall.zip")), contents.substr(0, 50000));

    Result<void> dropped = fetch("/drop.zip", "drop.zip", reports);
    ASSERT_TRUE(dropped.is_error());
    EXPECT_EQ(dropped.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_EQ(testing::read_file(host("drop.zip")), contents.substr(0, 70000));
    EXPECT_FALSE(log.contains("http connect failed"));
}

TEST_F(HttpTest, TemporaryFileThatCannotBeOpenedFailsWithTheSystemText)
{
    // C:\dl does not exist.
    server.add_file("/pkg.zip", "contents");
    Reports reports;
    Result<void> result = fetch("/pkg.zip", "pkg.zip", reports);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(log.contains("http connect failed"));
    EXPECT_FALSE(log.contains("http read failed"));
}

}  // namespace
}  // namespace velk::utils::http
