// The single transfer against the loopback package server: limits, redirects, status texts,
// file errors, the process-wide thinning of progress reports, and answers that must not
// become part of the package (wrong parts, wrong lengths, changed packages, endless or
// trickling bodies).
#include "utils/http.h"

#include <gtest/gtest.h>

#include "package_server.h"
#include "platform/file_system.h"
#include "test_support.h"
#include "utils/http_testing.h"

namespace velk::utils::http {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::PackageServer;
using testing::TestPrefix;
using Reports = std::vector<std::optional<std::uint32_t>>;

// The logger name that LogCapture puts between the level and the message; the expected log lines
// are built with it.
const std::string kTarget = "velk_lumora_lib::utils::http";

// The members are made in this order and destroyed in reverse, so the server goes first, while the
// log and the prefix's folder are still there.
class HttpTest : public ::testing::Test {
protected:
    // The last reported percentage outlives a transfer. Without the reset, a test that ran earlier
    // in the same process and ended at 100 would swallow a 100 expected here.
    void SetUp() override { reset_progress_marks_for_testing(); }

    // Downloads path from the server into C:\dl\<name>.temp, collecting the reports.
    Result<void> fetch(const std::string& path, const std::string& name, Reports& reports, TransferLimits limits = {})
    {
        // Keeps the reports in the order they come; nullopt stands for progress whose percentage
        // is unknown.
        return download_to_file(
            server.url(path), temporary(name),
            [&](std::optional<std::uint32_t> percentage) { reports.push_back(percentage); }, limits);
    }
    // C:\dl\<name>.temp in the prefix here; on Windows drive_c is an ordinary folder.
    // (The folder alone is translated: a link planted under the file's name stays a link.)
    std::string temporary(const std::string& name)
    {
        return platform::file_system::to_windows(prefix.drive_c() / "dl") + "\\" + name + ".temp";
    }
    // The same file as temporary() names, as a host path for std::filesystem. The two must stay in
    // step: "a.zip" is dl/a.zip.temp in both.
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
    // 599 has no standard phrase, so its text is the bare number without a trailing space.
    for (const Case& c :
         {Case{404, "404 Not Found"}, Case{200, "200 OK"}, Case{203, "203 Non-Authoritative Information"},
          Case{416, "416 Range Not Satisfiable"}, Case{500, "500 Internal Server Error"}, Case{599, "599"}})
        EXPECT_EQ(status_text(c.status), c.text);
}

TEST_F(HttpTest, FreshTransferSendsTheFixedHeadersAndReportsEachNewPercentage)
{
    // The transfer does not make the folder of its temporary file, so a test that expects a file
    // has to create it first.
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    std::string contents = PackageServer::generated_bytes(0, std::size_t{100} * 8192);
    server.add_file("/pkg.zip", contents);

    Reports reports;
    ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));

    EXPECT_EQ(testing::read_file(host("pkg.zip")), contents);
    auto requests = server.requests("/pkg.zip");
    // One request in all: a fresh transfer neither probes the server beforehand nor asks twice.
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

// The order of the transfers matters: the first leaves the shared mark at 100, the second has only
// 100 to report, and the third starts lower and so moves the mark again.
TEST_F(HttpTest, LastPercentageIsSharedByAllTransfersOfTheProcess)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/a.zip", "small");
    server.add_file("/b.zip", "small too");
    // Four blocks of 8192 bytes, so the first report can be at most 25.
    server.add_file("/c.zip", PackageServer::generated_bytes(0, std::size_t{4} * 8192));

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
    // No block arrives for an empty body, so nothing triggers a report, yet the file must exist: a
    // caller would otherwise find nothing after a success.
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
        // The fault is set anew in each round and makes the server answer with the status in place
        // of the file it has.
        server.add_fault("/pkg.zip", PackageServer::Fault::answer(c.status));
        Reports reports;
        Result<void> result = fetch("/pkg.zip", "pkg.zip", reports);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.failure);
        EXPECT_FALSE(std::filesystem::exists(host("pkg.zip")));
        EXPECT_EQ(reports, Reports{});
    }
    // An answer with a bad status is neither a failed connection nor a broken body, so neither of
    // those log lines may appear in any of the rounds.
    EXPECT_FALSE(log.contains("http connect failed"));
    EXPECT_FALSE(log.contains("http read failed"));
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTen)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    server.add_file("/real.zip", "the package");
    server.add_redirect("/moved.zip", "/real.zip");
    // Points at itself, so only the limit on redirects can end the transfer.
    server.add_redirect("/loop.zip", "/loop.zip");

    Reports reports;
    ASSERT_TRUE(fetch("/moved.zip", "moved.zip", reports));
    EXPECT_EQ(testing::read_file(host("moved.zip")), "the package");
    // The request that follows a redirect carries the same fixed headers as the first one.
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
    // Only the limit under test is short. With 30 seconds for reading, the end after 300 ms can
    // only come from the wait for the response.
    Result<void> stalled = fetch("/slow.zip", "slow.zip", reports, {.response_timeout = 300ms, .read_timeout = 30s});
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_TRUE(log.contains("ERROR " + kTarget + " - http connect failed: Timeout was reached"));

    // Nobody listens on the port of a server that is gone.
    std::string closed_url;
    {
        // The address is taken while the server lives; the end of this block closes its port, so
        // the next transfer is refused at once instead of waiting for a limit.
        PackageServer gone;
        closed_url = gone.url("/pkg.zip");
    }
    Result<void> refused = download_to_file(closed_url, temporary("refused.zip"), [](auto) {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), "BACKEND.NETWORK_ERROR");
    // Both failures happen before any body, so they must be logged as connect failures alone.
    EXPECT_FALSE(log.contains("http read failed"));
}

TEST_F(HttpTest, BodyThatStallsOrBreaksOffIsAReadFailureAndKeepsWhatArrived)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 200000);
    server.add_file("/stall.zip", contents);
    // The headers and 50000 bytes arrive at once, then the server is silent for 20 seconds, far
    // beyond the read limit of one second used below.
    server.add_fault("/stall.zip", PackageServer::Fault::stall_after(50000, 20s));
    server.add_file("/drop.zip", contents);
    server.add_fault("/drop.zip", PackageServer::Fault::drop_after(70000));

    Reports reports;
    // The limits are the other way round from the test before: a long wait for the response, a
    // short one for the body, so the timeout must come from reading.
    Result<void> stalled = fetch("/stall.zip", "stall.zip", reports, {.response_timeout = 30s, .read_timeout = 1s});
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_TRUE(log.contains("ERROR " + kTarget + " - http read failed: Timeout was reached"));
    // The bytes received before the failure have to be on disk in full, since a later transfer
    // resumes from the length of this file.
    EXPECT_EQ(testing::read_file(host("stall.zip")), contents.substr(0, 50000));

    // Runs with the default limits: the closed connection ends this transfer, not a timeout.
    Result<void> dropped = fetch("/drop.zip", "drop.zip", reports);
    ASSERT_TRUE(dropped.is_error());
    EXPECT_EQ(dropped.error().message(), "BACKEND.NETWORK_ERROR");
    EXPECT_EQ(testing::read_file(host("drop.zip")), contents.substr(0, 70000));
    EXPECT_FALSE(log.contains("http connect failed"));
}

TEST_F(HttpTest, TemporaryFileThatCannotBeOpenedFailsWithTheSystemText)
{
#ifdef _WIN32
    GTEST_SKIP() << "the texts and the planted link are those of the Linux file layer";
#endif
    // C:\dl does not exist.
    server.add_file("/pkg.zip", "contents");
    Reports reports;
    Result<void> result = fetch("/pkg.zip", "pkg.zip", reports);
    ASSERT_TRUE(result.is_error());
    // A local file error keeps the system's own text and number and is not turned into the network
    // error.
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(log.contains("http connect failed"));
    EXPECT_FALSE(log.contains("http read failed"));

    // A link planted under the temporary name does not carry the body elsewhere.
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    testing::write_file(prefix.drive_c() / "elsewhere.txt", "kept");
    std::filesystem::create_symlink(prefix.drive_c() / "elsewhere.txt", host("linked.zip"));
    // Without a validator nothing is stored beside the temporary file, so the failure below is
    // about the link itself.
    server.add_file("/linked.zip", "contents", {.validator = PackageServer::FileOptions::Validator::None});
    Result<void> linked = fetch("/linked.zip", "linked.zip", reports);
    ASSERT_TRUE(linked.is_error());
    // ELOOP on Linux. The link leads to an ordinary file and there is no real loop, so this error
    // means that the open refused to follow a link.
    EXPECT_EQ(linked.error().message(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "elsewhere.txt"), "kept");
}

// A file of which the first `kept` bytes are already in C:\dl\<name>.temp, served by a
// server that misbehaves once; what the transfer answers and what stays on disk.
TEST_F(HttpTest, AnswersThatAreNotTheRestOfThePackageFail)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 30000);
    using Fault = PackageServer::Fault;
    struct Case {
        const char* name;
        std::size_t kept;  // bytes of the temporary file before the transfer
        std::optional<Fault> fault;
        PackageServer::FileOptions options;
        TransferLimits limits;
        std::string failure;
        // A part of a log line that this case itself must add, while failure is the whole error
        // message.
        std::string logged;
        std::optional<std::string> left;  // the temporary file afterwards; nullopt: some prefix
    };
    const std::string network = "BACKEND.NETWORK_ERROR";
    // Taken from the platform layer, so that the expectation holds whatever text the system has
    // for a full disk.
    const std::string disk_full = platform::file_system::disk_full_error().message();
    // Correct bytes stay for a later resume, doubtful ones are emptied. A short part gives 1000 +
    // 500 = 1500 good bytes, which are kept; a body past its announced length, or a part from the
    // wrong place, leaves nothing. With 1000 bytes there, 29000 are to come, so a claimed 28000
    // contradicts the range. 200 bytes per 40 ms are about 5000 a second, below the 20000
    // demanded. The huge reserve exceeds any disk, and being half the 64-bit range it leaves room
    // to add 29000 without overflow.
    const std::vector<Case> cases = {
        {"partial answer to a plain request",
         0,
         Fault::part_from(0),
         {},
         {},
         "http code: 206 Partial Content",
         "partial content to a request for the whole file",
         ""},
        {"part that starts elsewhere",
         1000,
         Fault::part_from(0),
         {},
         {},
         network,
         "http read failed: Content-Range \"bytes 0-29999/30000\" does not continue at 1000",
         ""},
        {"part that starts past the file",
         1000,
         Fault::part_from(2000),
         {},
         {},
         network,
         "does not continue at 1000",
         ""},
        {"part that stops short of the end",
         1000,
         Fault::short_range(500),
         {},
         {},
         network,
         "http read failed: body ended at 1500 of 30000 bytes",
         contents.substr(0, 1500)},
        {"body shorter than its Content-Length",
         0,
         Fault::claim_length(30100),
         {},
         {},
         network,
         "http read failed: body ended at 30000 of 30100 bytes",
         contents},
        {"body longer than its Content-Length",
         0,
         Fault::claim_length(29900),
         {},
         {},
         network,
         "http read failed: body longer than the announced 29900 bytes",
         ""},
        {"body longer than the rest its Content-Range announces",
         1000,
         Fault::claim_length(28000),
         {},
         {},
         network,
         "does not match Content-Range",
         ""},
        {"body of unknown size past the cap",
         0,
         std::nullopt,
         {.content_length = false},
         {.unknown_size_cap = 20000},
         network,
         "http read failed: body of unknown size longer than 20000 bytes",
         ""},
        {"body that trickles",
         0,
         Fault::trickle(200, 40ms),
         {},
         {.minimum_rate = 20000, .low_speed_window = 500ms},
         network,
         "http read failed: Operation too slow: less than 20000 bytes/sec transferred the last 500 ms",
         std::nullopt},
        {"disk too small for the rest",
         1000,
         std::nullopt,
         {},
         {.free_space_reserve = UINT64_MAX / 2},
         disk_full,
         "not enough free space for the download: 29000 bytes to come",
         contents.substr(0, 1000)},
        {"disk too small for a body of unknown size",
         0,
         std::nullopt,
         {.content_length = false},
         {.free_space_reserve = UINT64_MAX / 2},
         disk_full,
         "not enough free space for the download: 0 bytes to come",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over all cases. Only lines after this count are searched, or a case could
        // pass on the line of an earlier one: two of them expect "does not continue at 1000".
        const std::size_t earlier_lines = log.lines().size();
        // Both leftovers of the case before have to go, or this transfer would start as a resume.
        // Removing a file that is not there is no error.
        std::filesystem::remove(host("pkg.zip"));
        std::filesystem::remove(prefix.drive_c() / "dl" / "pkg.zip.temp.validator");
        // With nothing kept there is no file at all, so the transfer sends a plain request for the
        // whole package.
        if (c.kept > 0)
            testing::write_file(host("pkg.zip"), contents.substr(0, c.kept));
        server.add_file("/pkg.zip", contents, c.options);
        if (c.fault)
            server.add_fault("/pkg.zip", *c.fault);

        Reports reports;
        Result<void> result = fetch("/pkg.zip", "pkg.zip", reports, c.limits);

        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.failure);
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin() + earlier_lines, lines.end(), [&](const std::string& line) {
            return line.find(c.logged) != std::string::npos;
        })) << ::testing::PrintToString(lines);
        // A missing file counts as an empty one, so an expected "" accepts either.
        const std::string left = std::filesystem::exists(host("pkg.zip")) ? testing::read_file(host("pkg.zip")) : "";
        // How much a trickling body delivers before it is cut off depends on timing, so that case
        // only asks for a non-empty beginning of the package.
        if (c.left)
            EXPECT_TRUE(left == *c.left) << left.size() << " bytes left, expected " << c.left->size();
        else
            EXPECT_TRUE(!left.empty() && contents.starts_with(left)) << left.size() << " bytes left";
        EXPECT_FALSE(log.contains("http connect failed"));
    }
}

TEST_F(HttpTest, ContentLengthThatIsNoNumberMeansSizeUnknown)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 30000);
    // Each text fails as a plain decimal number: letters, a sign, nothing, a list, and a value
    // beyond 64 bits. None may make the transfer fail or cut the body short.
    for (const std::string claimed : {"12abc", "-5", "", "30000, 30000", "99999999999999999999999"}) {
        SCOPED_TRACE(claimed);
        // Each round expects the same single report. Without the reset it would equal the last one
        // of the round before and be held back.
        reset_progress_marks_for_testing();
        std::filesystem::remove(host("pkg.zip"));
        server.add_file("/pkg.zip", contents);
        server.add_fault("/pkg.zip", PackageServer::Fault::claim_length_text(claimed));

        Reports reports;
        ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));
        EXPECT_EQ(testing::read_file(host("pkg.zip")), contents);
        // 30000 bytes need at least four blocks of 8192, each without a known percentage; as equal
        // reports are sent once, a single nullopt is left.
        EXPECT_EQ(reports, Reports{std::nullopt});
    }
}

TEST_F(HttpTest, ValidatorIsKeptBesideThePartialFileAndSentAsIfRange)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 200000);
    using Validator = PackageServer::FileOptions::Validator;
    struct Case {
        Validator validator;
        bool kept;  // whether it is strong enough to go out in If-Range
    };
    // If-Range needs a strong validator, so a weak ETag is treated like none: not stored and not
    // sent.
    for (const Case& c : {Case{Validator::ETag, true}, Case{Validator::LastModified, true},
                          Case{Validator::WeakETag, false}, Case{Validator::None, false}}) {
        SCOPED_TRACE(static_cast<int>(c.validator));
        // The side file needs no removal here: the last check of each round has shown that it is
        // gone.
        std::filesystem::remove(host("pkg.zip"));
        server.add_file("/pkg.zip", contents, {.validator = c.validator});
        server.add_fault("/pkg.zip", PackageServer::Fault::drop_after(70000));
        // The server's list of requests grows over the rounds. This round's broken request is at
        // index before, the resumed one at before + 1.
        const int before = server.request_count("/pkg.zip");

        Reports reports;
        ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports).is_error());
        const std::filesystem::path side_file = prefix.drive_c() / "dl" / "pkg.zip.temp.validator";
        const std::string validator = server.validator("/pkg.zip");
        if (c.kept)
            EXPECT_EQ(testing::read_file(side_file), validator);
        else
            EXPECT_FALSE(std::filesystem::exists(side_file));

        ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));
        EXPECT_EQ(testing::read_file(host("pkg.zip")), contents);
        auto resumed = server.requests("/pkg.zip").at(before + 1);
        // The range starts at the length of the partial file, 70000 bytes, and has no end. It goes
        // out even when there is no validator to send with it.
        EXPECT_EQ(resumed.header("Range"), "bytes=70000-");
        EXPECT_EQ(resumed.header("If-Range"), c.kept ? validator : "");
        // Once the package is complete the validator has no partial file to belong to, and left
        // behind it could be sent for a later, different download.
        EXPECT_FALSE(std::filesystem::exists(side_file));
    }
}

TEST_F(HttpTest, PackageThatChangedOnTheServerIsNeverSpliced)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string old_contents = PackageServer::generated_bytes(0, 100000);
    // Another starting point and another length, so a file made of old and new bytes cannot equal
    // either package.
    const std::string new_contents = PackageServer::generated_bytes(5, 120000);
    const std::filesystem::path side_file = prefix.drive_c() / "dl" / "pkg.zip.temp.validator";

    for (bool server_honours_if_range : {true, false}) {
        SCOPED_TRACE(server_honours_if_range);
        std::filesystem::remove(host("pkg.zip"));
        server.add_file("/pkg.zip", old_contents);
        server.add_fault("/pkg.zip", PackageServer::Fault::drop_after(40000));
        Reports reports;
        ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports).is_error());
        // Makes sure that an old part is really there; without it the second transfer would be a
        // plain download and prove nothing.
        ASSERT_EQ(testing::read_file(host("pkg.zip")), old_contents.substr(0, 40000));

        // The package is exchanged between the two attempts. A server that honours If-Range sees
        // that the validator no longer fits and sends the whole file; one that ignores it answers
        // with the rest from byte 40000 of the new package.
        server.add_file("/pkg.zip", new_contents, {.honour_if_range = server_honours_if_range});
        Result<void> result = fetch("/pkg.zip", "pkg.zip", reports);
        if (server_honours_if_range) {
            // The whole new package comes back and replaces the old part.
            ASSERT_TRUE(result) << result.error().message();
        } else {
            // The server sent the rest of another package: the attempt fails and the next
            // one starts afresh.
            ASSERT_TRUE(result.is_error());
            EXPECT_TRUE(log.contains("http read failed: package changed on the server"));
            // The old 40000 bytes must go together with their validator. If they stayed, the next
            // attempt would ask for the rest again and fail in the same way each time.
            EXPECT_EQ(testing::read_file(host("pkg.zip")), "");
            EXPECT_FALSE(std::filesystem::exists(side_file));
            ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));
        }
        // Whichever way the server behaves, the file ends as the new package from its first byte.
        EXPECT_EQ(testing::read_file(host("pkg.zip")), new_contents);
    }
}

TEST_F(HttpTest, StoredValidatorThatCouldBreakTheRequestIsNotSent)
{
    std::filesystem::create_directories(prefix.drive_c() / "dl");
    const std::string contents = PackageServer::generated_bytes(0, 5000);
    server.add_file("/pkg.zip", contents);
    testing::write_file(host("pkg.zip"), contents.substr(0, 1000));
    // The line break inside the stored text would end the If-Range line and turn the remainder
    // into a header of its own.
    testing::write_file(prefix.drive_c() / "dl" / "pkg.zip.temp.validator", "\"v1\"\r\nX-Injected: yes");

    Reports reports;
    // An unusable validator costs only the If-Range header: the transfer itself must still succeed
    // and complete the file.
    ASSERT_TRUE(fetch("/pkg.zip", "pkg.zip", reports));
    EXPECT_EQ(testing::read_file(host("pkg.zip")), contents);
    auto request = server.requests("/pkg.zip").at(0);
    EXPECT_EQ(request.header("If-Range"), "");
    // Checked apart from If-Range, since the second half could reach the server as a separate
    // field even if the first looked empty.
    EXPECT_EQ(request.header("X-Injected"), "");
}

}  // namespace
}  // namespace velk::utils::http
