// download_file against the loopback package server: where the package lands, reuse of a
// finished file, attempts, resume and the progress the item shows; and an online install
// session that downloads, extracts and installs a package from that server.
#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "command/page_json.h"
#include "os_error_text.h"
#include "package_server.h"
#include "recording_event_sink.h"
#include "service/file/file_service.h"
#include "service/software/software_service.h"
#include "test_support.h"
#include "utils/http.h"
#include "utils/http_testing.h"
#include "zip_builder.h"

namespace velk::service::file_service {
namespace {

using testing::LogCapture;
using testing::PackageServer;
using testing::TestPrefix;
using Reports = std::vector<std::optional<std::uint32_t>>;

// Log lines are compared as "LEVEL target - message". This is the target of the lines the file
// service writes; lines of utils::http and task_service have targets of their own, spelled out
// where they are checked.
const std::string kTarget = "velk_lumora_lib::service::file_service";
// Handed to download_file as the install path, yet the places the tests expect lie in
// C:\Download\VELKLumora and not below this folder.
const std::string kInstallPath = "C:\\Apps\\Velk";

// For the tests of places, attempts and progress, whose bodies are no real packages.
const PackageCheck kAnyFile = [](const std::string&) -> Result<void> { return {}; };

// Keeps the download updates; any other kind of update is a fault here.
class RecordingUpdates final : public ItemUpdates {
public:
    void mark_preparing(std::int32_t) override { ++other; }
    void mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage) override
    {
        // Both lists grow together, so an entry of one belongs to the same update as its neighbour
        // in the other. That holds only until a test clears downloading alone, as several do; ids
        // then still counts from the start of the test.
        ids.push_back(id);
        downloading.push_back(percentage);
    }
    void mark_extracting(std::int32_t, std::uint32_t) override { ++other; }
    void mark_installing(std::int32_t) override { ++other; }
    void mark_installed(std::int32_t) override { ++other; }

    std::vector<std::int32_t> ids;
    Reports downloading;
    // Counts updates of the kinds a download must not send. The count is compared with 0 at the
    // end of the reuse test.
    int other = 0;
};

// The installer the test packages hold: the platform's fake installer, which appends the
// arguments of each run to setup.exe.record beside itself.
std::string fake_installer()
{
    return testing::read_file(VELK_FAKE_INSTALLER);
}

// The arguments of the last run of the fake installer in folder; empty when it never ran.
std::vector<std::string> recorded_arguments(const std::filesystem::path& folder)
{
    std::string record = testing::read_file(folder / "setup.exe.record");
    std::size_t start = record.rfind('\n', record.size() > 1 ? record.size() - 2 : 0);
    std::string last = record.substr(start == std::string::npos ? 0 : start + 1);
    if (last.find_first_not_of(" \n") == std::string::npos)
        return {};
    return nlohmann::json::parse(last).at("args").get<std::vector<std::string>>();
}

// Lets a test compare bodies of up to a megabyte as two 64-bit numbers, so a failure prints two
// numbers and not the bytes. The bytes go in as unsigned char because a negative char would widen
// with its high bits set and change the result; the product wraps modulo 2^64, which is defined
// for unsigned types.
std::uint64_t fnv1a(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

class DownloadFileTest : public ::testing::Test {
protected:
    // The marks behind the progress updates last for the whole process. Without the reset, a test
    // that expects certain updates would depend on which downloads ran before it.
    void SetUp() override { utils::http::reset_progress_marks_for_testing(); }

    // The host folder that C:\Download\VELKLumora\<folder> maps to.
    std::filesystem::path application_folder(const std::string& folder)
    {
        // The tests prepare and read files through this host path, while download_file answers
        // with the Windows path of the same place. Expectations about a result therefore spell out
        // "C:\\Download\\..." and do not use this function.
        return prefix.drive_c() / "Download" / "VELKLumora" / folder;
    }
    Result<std::string> download(const std::string& path, const std::string& name = "Scan",
                                 const std::string& version = "1.2", const PackageCheck& is_usable = kAnyFile)
    {
        // Every download through this helper runs as item 7, and path is appended to the server's
        // base. Tests that need an address outside the server, or an empty one, call download_file
        // directly.
        return download_file(server.url(path), 7, name, version, kInstallPath, updates, is_usable);
    }

    // Members are built in this order and destroyed in reverse, so the prefix with its drive
    // folder is there before the server starts and outlives it.
    TestPrefix prefix;
    LogCapture log;
    PackageServer server;
    RecordingUpdates updates;
};

TEST_F(DownloadFileTest, ExistingFinalFileIsUsedWithoutARequest)
{
    struct Case {
        std::string address;  // after the server's base
        std::string name;
        std::string version;
        std::string folder;
        std::string file_name;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"/packages/scan.zip", "Scan", "1.2", "Scan_1.2", "scan.zip", "done"},
#ifndef _WIN32
        // The query part stays in the name (a name Windows refuses: "?" is no file name
        // character there).
        {"/get/design.zip?token=a1", "Design", "3.0.1", "Design_3.0.1", "design.zip?token=a1", "done"},
#endif
        // A backslash separates like "/".
        {"/win\\path\\mill.rar", "Mill", "2", "Mill_2", "mill.rar", "done"},
        // Whatever the check accepts is used, an empty file included.
        {"/packages/empty.exe", "Empty", "0", "Empty_0", "empty.exe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        testing::write_file(application_folder(c.folder) / c.file_name, c.contents);
        updates.downloading.clear();

        Result<std::string> result =
            download_file(server.url(c.address), 7, c.name, c.version, kInstallPath, updates, kAnyFile);

        std::string folder = "C:\\Download\\VELKLumora\\" + c.folder;
        std::string final_path = folder + "\\" + c.file_name;
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result.value(), final_path);
        EXPECT_EQ(updates.downloading, Reports{100u});
        EXPECT_TRUE(log.has("INFO " + kTarget + " - Download file: " + server.url(c.address) + " " + folder));
        EXPECT_TRUE(log.has("INFO " + kTarget + " - file exists, skip download: " + final_path));
    }
    EXPECT_EQ(updates.ids, std::vector<std::int32_t>(cases.size(), 7));
    EXPECT_EQ(updates.other, 0);
    EXPECT_FALSE(log.contains("Download attempt"));
    EXPECT_EQ(server.total_request_count(), 0);
}

TEST_F(DownloadFileTest, FreshDownloadEndsInTheFinalFileWithoutTheTemporaryOne)
{
    const std::string contents = PackageServer::generated_bytes(0, 300000);
    server.add_file("/packages/scan.zip", contents);

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result.value(), "C:\\Download\\VELKLumora\\Scan_1.2\\scan.zip");
    EXPECT_EQ(testing::read_file(application_folder("Scan_1.2") / "scan.zip"), contents);
    // The body is collected under the final name plus ".temp" and renamed once it is whole. A
    // leftover here would mean a copy instead of a rename, and the next run would take it for a
    // part to resume.
    EXPECT_FALSE(std::filesystem::exists(application_folder("Scan_1.2") / "scan.zip.temp"));
    EXPECT_TRUE(log.has("INFO " + kTarget + " - Download attempt1/3: " + server.url("/packages/scan.zip")));
    EXPECT_FALSE(log.contains("resume download start at"));
    ASSERT_FALSE(updates.downloading.empty());
    // Only the last percentage is fixed. How many updates come before it depends on how the 300000
    // bytes arrive, so the test does not count them.
    EXPECT_EQ(updates.downloading.back(), 100u);
    EXPECT_EQ(server.request_count("/packages/scan.zip"), 1);
}

TEST_F(DownloadFileTest, TemporaryFileOfAnEarlierRunIsResumed)
{
    // 1000 bytes already here, 9000 to come: percentages count from 10% on against 10000.
    const std::string contents = PackageServer::generated_bytes(0, 10000);
    server.add_file("/packages/scan.zip", contents);
    testing::write_file(application_folder("Scan_1.2") / "scan.zip.temp", contents.substr(0, 1000));

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(testing::read_file(application_folder("Scan_1.2") / "scan.zip"), contents);
    auto requests = server.requests("/packages/scan.zip");
    ASSERT_EQ(requests.size(), 1u);
    // Offsets in a Range header count from 0, so with bytes 0 to 999 on disk the first missing one
    // is 1000. The open end asks for all the rest.
    EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::http - resume download start at: 1000"));
    // 8192 bytes of the 9000 first (91%), then the rest (100%), when the blocks are full.
    ASSERT_FALSE(updates.downloading.empty());
    for (const auto& percentage : updates.downloading) {
        ASSERT_TRUE(percentage.has_value());
        // A percentage that forgot the 1000 bytes on disk could start below this bound. The
        // percentage is cut to a whole number, so 11 is reached at 1100 of 10000 bytes, that is,
        // once 100 new bytes are in.
        EXPECT_GT(*percentage, 10u);
        EXPECT_LE(*percentage, 100u);
    }
    EXPECT_TRUE(std::is_sorted(updates.downloading.begin(), updates.downloading.end()));
    EXPECT_EQ(updates.downloading.back(), 100u);
}

TEST_F(DownloadFileTest, WholeBodyAnswerToARangeRequestStartsTheFileAfresh)
{
    const std::string contents = PackageServer::generated_bytes(0, 20000);
    server.add_file("/packages/scan.zip", contents, {.honour_range = false});
    // The old part is filled with "x" instead of the real first bytes so that a wrong append
    // shows: the file would then be 21000 bytes long and begin with 1000 times "x", and the hashes
    // below would differ.
    testing::write_file(application_folder("Scan_1.2") / "scan.zip.temp", std::string(1000, 'x'));

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result) << result.error().message();
    // Shows that the part was really offered for resuming; without a Range in the request, the
    // answer with the whole body would prove nothing about how the part is dropped.
    EXPECT_EQ(server.requests("/packages/scan.zip").at(0).header("Range"), "bytes=1000-");
    EXPECT_EQ(fnv1a(testing::read_file(application_folder("Scan_1.2") / "scan.zip")), fnv1a(contents));
    EXPECT_EQ(updates.downloading.back(), 100u);
}

TEST_F(DownloadFileTest, UnsatisfiableRangeStartsTheFileAfreshOnTheNextAttempt)
{
    // A complete download whose rename a crash prevented: the server has nothing after it.
    const std::string contents = PackageServer::generated_bytes(0, 5000);
    server.add_file("/packages/scan.zip", contents);
    testing::write_file(application_folder("Scan_1.2") / "scan.zip.temp", contents);

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result) << result.error().message();
    auto requests = server.requests("/packages/scan.zip");
    // The refused range costs one of the three attempts. The second request has no Range, so the
    // part must have been given up in between; had it stayed, each further attempt would ask for
    // "bytes=5000-" again and get the same 416.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=5000-");
    EXPECT_EQ(requests[1].header("Range"), "");
    EXPECT_TRUE(log.has("WARN " + kTarget + " - Download failed: http code: 416 Range Not Satisfiable (attempt 1/3)"));
    EXPECT_EQ(testing::read_file(application_folder("Scan_1.2") / "scan.zip"), contents);
}

TEST_F(DownloadFileTest, NotFoundThreeTimesFailsWithTheStatusText)
{
    server.add_file("/packages/scan.zip", "never served");
    // A fault is used up by one request. Three of them cover the three attempts, so the registered
    // contents are not reached; a fourth request would get them and hide the failure.
    for (int i = 0; i < 3; ++i)
        server.add_fault("/packages/scan.zip", PackageServer::Fault::answer(404));

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "http code: 404 Not Found");
    EXPECT_EQ(server.request_count("/packages/scan.zip"), 3);
    const std::string url = server.url("/packages/scan.zip");
    std::vector<std::string> expected = {
        "INFO " + kTarget + " - Download file: " + url + " C:\\Download\\VELKLumora\\Scan_1.2",
        "INFO " + kTarget + " - Download attempt1/3: " + url,
        "WARN " + kTarget + " - Download failed: http code: 404 Not Found (attempt 1/3)",
        "INFO " + kTarget + " - Download attempt2/3: " + url,
        "WARN " + kTarget + " - Download failed: http code: 404 Not Found (attempt 2/3)",
        "INFO " + kTarget + " - Download attempt3/3: " + url,
        "WARN " + kTarget + " - Download failed: http code: 404 Not Found (attempt 3/3)",
        "ERROR " + kTarget + " - Download final failed",
    };
    // Compares the whole log, so order and number of lines count too. A fourth attempt, a missing
    // warning or a "resume download start at" line after an error answer would each fail the test.
    EXPECT_EQ(log.lines(), expected);
    // The body of an error answer must not move the item's progress.
    EXPECT_TRUE(updates.downloading.empty());
    EXPECT_FALSE(std::filesystem::exists(application_folder("Scan_1.2") / "scan.zip"));
}

TEST_F(DownloadFileTest, ConnectionDroppedMidBodyIsResumedByTheNextAttempt)
{
    const std::string contents = PackageServer::generated_bytes(12345, 1 << 20);
    server.add_file("/packages/scan.zip", contents);
    // 300000 is no multiple of the 8192-byte block: 36 blocks make 294912 bytes and leave 5088.
    // The Range of the second request starts at 300000, so this short remainder must also have
    // reached the temporary file before the attempt failed.
    server.add_fault("/packages/scan.zip", PackageServer::Fault::drop_after(300000));

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(fnv1a(testing::read_file(application_folder("Scan_1.2") / "scan.zip")), fnv1a(contents));
    auto requests = server.requests("/packages/scan.zip");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    EXPECT_EQ(requests[1].header("Range"), "bytes=300000-");
    // A broken connection has no HTTP status to report, so the message is the key of a translated
    // text and not "http code: ...".
    EXPECT_TRUE(log.has("WARN " + kTarget + " - Download failed: BACKEND.NETWORK_ERROR (attempt 1/3)"));
    EXPECT_TRUE(log.has("INFO " + kTarget + " - Download attempt2/3: " + server.url("/packages/scan.zip")));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::http - resume download start at: 300000"));
    // The second attempt goes on from 28% (300000 of 1 MiB), never back.
    EXPECT_TRUE(std::is_sorted(updates.downloading.begin(), updates.downloading.end()));
    EXPECT_EQ(updates.downloading.back(), 100u);
}

TEST_F(DownloadFileTest, UnknownSizeSendsOneNullUpdatePerProcess)
{
    // Without a Content-Length there is no total to count against, so no percentage can be formed.
    // Each download in this test has a name of its own and so a folder of its own; none finds a
    // finished file of another.
    server.add_file("/a.zip", PackageServer::generated_bytes(0, 50000), {.content_length = false});
    server.add_file("/b.zip", PackageServer::generated_bytes(7, 50000), {.content_length = false});

    ASSERT_TRUE(download("/a.zip", "A", "1"));
    EXPECT_EQ(updates.downloading, Reports{std::nullopt});
    ASSERT_TRUE(download("/b.zip", "B", "1"));
    // The list was not cleared after the first download, so the same single entry means that the
    // second download sent nothing at all.
    EXPECT_EQ(updates.downloading, Reports{std::nullopt});
    EXPECT_EQ(testing::read_file(application_folder("B_1") / "b.zip"), PackageServer::generated_bytes(7, 50000));

    // After a download of known size has received a block, no null update ever comes.
    utils::http::reset_progress_marks_for_testing();
    updates.downloading.clear();
    server.add_file("/known.zip", "known size");
    server.add_file("/c.zip", "unknown size", {.content_length = false});
    ASSERT_TRUE(download("/known.zip", "K", "1"));
    ASSERT_TRUE(download("/c.zip", "C", "1"));
    // The 10 bytes of the known file arrive in one block and give the 100. The download of unknown
    // size after it adds no entry, although the marks were reset before.
    EXPECT_EQ(updates.downloading, Reports{100u});
}

TEST_F(DownloadFileTest, FailedRenameEndsWithoutAnotherAttempt)
{
    // A folder in the way of the final name: not a finished file, and not replaceable.
    std::filesystem::create_directories(application_folder("Scan_1.2") / "scan.zip");
    server.add_file("/packages/scan.zip", "contents");

    Result<std::string> result = download("/packages/scan.zip");

    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), testing::os_error_text("Is a directory (os error 21)", 5 /* access denied */));
    EXPECT_EQ(server.request_count("/packages/scan.zip"), 1);
    EXPECT_FALSE(log.contains("Download failed"));
}

TEST_F(DownloadFileTest, NamesThatWouldLeaveTheDownloadFolderAreRefused)
{
    struct Case {
        std::string address;
        std::string name;
        std::string version;
        std::string failure;
    };
    const std::string base = server.url("");
    // The first five cases have an address whose last part cannot be a file name: empty, a dot
    // folder, or one with a drive colon. The others have a folder name that climbs out or is
    // absolute. The folder name is judged after joining: "Scan" and "1/../.." give "Scan_1/../..",
    // which goes down one level and up two.
    const std::vector<Case> cases = {
        {base + "/packages/", "Scan", "1", "Package address has no usable file name: " + base + "/packages/"},
        {base + "/packages/.", "Scan", "1", "Package address has no usable file name: " + base + "/packages/."},
        {base + "/packages/..", "Scan", "1", "Package address has no usable file name: " + base + "/packages/.."},
        {"", "Scan", "1", "Package address has no usable file name: "},
        {base + "/C:evil.zip", "Scan", "1", "Package address has no usable file name: " + base + "/C:evil.zip"},
        {base + "/scan.zip", "..\\..\\x", "1", "Application name or version leaves the download folder: ..\\..\\x_1"},
        {base + "/scan.zip", "a/../../b", "1", "Application name or version leaves the download folder: a/../../b_1"},
        {base + "/scan.zip", "Scan", "1/../..", "Application name or version leaves the download folder: Scan_1/../.."},
        {base + "/scan.zip", "C:\\evil", "1", "Application name or version leaves the download folder: C:\\evil_1"},
        {base + "/scan.zip", "\\evil", "1", "Application name or version leaves the download folder: \\evil_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + c.name + " " + c.version);
        Result<std::string> result = download_file(c.address, 7, c.name, c.version, kInstallPath, updates, kAnyFile);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.failure);
    }
    // The refusal has to come before the first effect: no folder is made, no update is sent and no
    // "Download file" line is logged.
    EXPECT_FALSE(std::filesystem::exists(prefix.drive_c() / "Download"));
    EXPECT_TRUE(updates.downloading.empty());
    EXPECT_FALSE(log.contains("Download file"));

    // A name with a folder part that stays inside is still a folder name.
    server.add_file("/scan.zip", "inside");
    // Only the last part of the joined name gets the version: "Lab CAD/CAM" and "1.0" become "Lab
    // CAD/CAM_1.0", a folder "CAM_1.0" inside "Lab CAD".
    ASSERT_TRUE(download("/scan.zip", "Lab CAD/CAM", "1.0"));
    EXPECT_EQ(testing::read_file(application_folder("Lab CAD") / "CAM_1.0" / "scan.zip"), "inside");
}

TEST(OnlineSession, ZipPackageFromTheServerIsDownloadedExtractedAndInstalled)
{
    utils::http::reset_progress_marks_for_testing();
    TestPrefix prefix;
    LogCapture log;
    PackageServer server;
    testing::RecordingEventSink sink;
    command::PageSessionEvents events(sink);
    Guarded<models::InstallContext> context{models::InstallContext{}};
    const std::string apps = "C:\\Program Files\\VELK";
    context.lock()->install_path = apps;

    const std::string readme = "Taborin: the laboratory application, packed for the test.\n";
    testing::ZipBuilder zip;
    zip.file("docs/readme.txt", readme);
    zip.add({.name = "setup.exe", .data = fake_installer(), .unix_mode = 0100755});
    const std::string package = zip.build();
    server.add_file("/packages/Taborin.zip", package);
    const std::string url = server.url("/packages/Taborin.zip");

    ASSERT_TRUE(software_service::start_install_online(context, events,
                                                       {{221, "https://cdn/lab.png", "Taborin", "1.0", url}}, "en"));
    ASSERT_TRUE(sink.wait_for("install_all_done"));
    context.lock();  // the session thread has let go of everything

    auto step = [](std::string tips, std::optional<std::uint32_t> progress, bool running = true, bool is_ok = false) {
        models::InstallItem made;
        made.id = 221;
        made.logo = "https://cdn/lab.png";
        made.name = "Taborin";
        made.tips = std::move(tips);
        made.progress = progress;
        made.running = running;
        made.is_ok = is_ok;
        return testing::RecordingEventSink::Event{"install_item_update", command::to_json(std::vector{made}).dump()};
    };
    // The row's steps in order, each with the last progress it showed; the package is too
    // large to arrive or unpack in one block, so the values on the way depend on the reads.
    const std::vector<testing::RecordingEventSink::Event> expected = {
        step("BACKEND.PREPARING", std::nullopt),
        step("BACKEND.DOWNLOADING", 100),
        step("BACKEND.EXTRATING", 100),
        step("BACKEND.INSTALLING", std::nullopt),
        step("BACKEND.INSTALL_SUCCESS", std::nullopt, false, true),
        {"install_all_done", "null"},
    };
    std::vector<testing::RecordingEventSink::Event> last_of_each_step;
    std::vector<std::uint32_t> extracting;
    for (const auto& event : sink.events()) {
        if (event.name == "install_item_update") {
            const nlohmann::json row = nlohmann::json::parse(event.payload).at(0);
            const nlohmann::json previous = last_of_each_step.empty() || last_of_each_step.back().name != event.name
                                                ? nlohmann::json()
                                                : nlohmann::json::parse(last_of_each_step.back().payload).at(0);
            if (row.at("tips") == "BACKEND.EXTRATING")
                extracting.push_back(row.at("progress").get<std::uint32_t>());
            if (previous.is_object() && previous.at("tips") == row.at("tips")) {
                last_of_each_step.back() = event;
                continue;
            }
        }
        last_of_each_step.push_back(event);
    }
    EXPECT_EQ(last_of_each_step, expected);
    EXPECT_TRUE(std::is_sorted(extracting.begin(), extracting.end()));

    const std::filesystem::path folder = prefix.drive_c() / "Download" / "VELKLumora" / "Taborin_1.0";
    const std::string windows_folder = "C:\\Download\\VELKLumora\\Taborin_1.0";
    EXPECT_EQ(testing::read_file(folder / "Taborin.zip"), package);
    EXPECT_EQ(testing::read_file(folder / "docs" / "readme.txt"), readme);
    std::vector<std::string> arguments = {"/LANG=en", "/S",         "/VERYSILENT",           "/NORESTART",
                                          "/NCRC",    "/noJobDesk", "/DisableInstallQuenby", "/DIR=" + apps};
#ifdef _WIN32
    // "/D=" goes last and unquoted, for installers that take the rest of the command line as
    // the folder; a program that reads its arguments as the C runtime splits them sees two.
    arguments.insert(arguments.end(), {"/D=C:\\Program", "Files\\VELK"});
#else
    arguments.push_back("/D=" + apps);
#endif
    EXPECT_EQ(recorded_arguments(folder), arguments);
    EXPECT_EQ(server.request_count("/packages/Taborin.zip"), 1);
    EXPECT_TRUE(log.has("INFO " + kTarget + " - Download file: " + url + " " + windows_folder));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::service::task_service - Unzip: " + windows_folder + "\\Taborin.zip -> " +
                        windows_folder));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::service::task_service - Install all done."));
}

}  // namespace
}  // namespace velk::service::file_service

namespace velk::service::file_service {
namespace {

// A program header as small as it gets: "MZ", the PE signature at 64, one section whose raw
// data is the second half of the 1024 bytes.
std::string minimal_program()
{
    std::string bytes(1024, '\0');
    // Writes the lowest byte first, as PE fields are stored: 512 becomes 00 02 00 00.
    auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The field at 0x3c holds the offset of the PE signature. The signature and the file header
    // take 24 bytes, so with no optional header the section table starts at 64 + 24 = 88, the base
    // of the two section fields below.
    put32(0x3c, 64);
    // The length is given because the literal contains NUL bytes. Built from the bare literal, the
    // string would end after "PE", and replacing four bytes by two would shift everything behind
    // it.
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    bytes[64 + 6] = 1;  // one section, no optional header
    put32(88 + 16, 512);  // its raw size
    // Start plus size gives 512 + 512 = 1024, exactly the length of the file. Cutting a single
    // byte off therefore makes the program incomplete.
    put32(88 + 20, 512);  // and where it starts
    return bytes;
}

// One test compares a downloaded file with the result of a second call, so the function must give
// the same bytes each time.
std::string small_archive()
{
    testing::ZipBuilder zip;
    zip.file("docs/readme.txt", "A package for the checks.\n");
    zip.file("setup.exe", minimal_program());
    return zip.build();
}

// Serves as a wrong archive and as a wrong program. Its 67 bytes are enough to get past the length
// check for a program header, so as an .exe it is refused for the missing "MZ" and not for its
// size.
const std::string kPortalPage = "<html><body>Sign in to the hotel network to continue.</body></html>";

TEST(CheckPackage, ArchivesMustOpenAndProgramsMustBeWhole)
{
    TestPrefix prefix;
    const std::string archive = small_archive();
    const std::string program = minimal_program();
    struct Case {
        std::string name;
        std::string contents;
        std::string failure;  // "" when the file passes
    };
    const std::vector<Case> cases = {
        {"good.zip", archive, ""},
        {"GOOD.RAR", archive, ""},
        {"portal.zip", kPortalPage, "invalid Zip archive: "},
        {"cut.zip", archive.substr(0, archive.size() - 10), "invalid Zip archive: "},
        {"setup.exe", program, ""},
#ifndef _WIN32
        {"setup.exe?token=1", program, ""},  // no file name on Windows
#endif
        {"empty.exe", "", "invalid installer program: 0 bytes, shorter than a program header"},
        {"portal.exe", kPortalPage, "invalid installer program: no \"MZ\" at the start"},
        {"mz.exe", "MZ" + std::string(100, '\0'), "invalid installer program: no PE signature"},
        {"far.exe", program.substr(0, 0x3c) + std::string("\xff\xff\x00\x00", 4) + program.substr(0x40, 200),
         "invalid installer program: the PE header lies outside the file"},
        {"cut.exe", program.substr(0, 1000), "invalid installer program: 1000 bytes, cut short of its 1024"},
        {"table.exe", program.substr(0, 100), "invalid installer program: 100 bytes, cut inside the section table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(prefix.drive_c() / "pkg" / c.name, c.contents);
        Result<void> checked = check_package("C:\\pkg\\" + c.name);
        if (c.failure.empty()) {
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_TRUE(checked.is_error());
            EXPECT_TRUE(checked.error().message().starts_with(c.failure)) << checked.error().message();
        }
    }
}

TEST_F(DownloadFileTest, FinalFileThatIsNoPackageIsDownloadedAgain)
{
    const std::string archive = small_archive();
    const std::string program = minimal_program();
    struct Case {
        std::string file_name;
        std::string on_disk;
        std::string served;
        bool reused;
    };
    // For each file name the reused case has to stay first. The log is kept for the whole test, so
    // once "downloading again" has been written for scan.zip it is found in every later case of
    // that name, and a reused case placed there would fail.
    const std::vector<Case> cases = {
        {"scan.zip", archive, archive, true},
        {"scan.zip", kPortalPage, archive, false},
        {"scan.zip", archive.substr(0, archive.size() / 2), archive, false},
        {"mill.exe", program, program, true},
        {"mill.exe", "", program, false},
        {"mill.exe", program.substr(0, 700), program, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name + " of " + std::to_string(c.on_disk.size()) + " bytes");
        const std::filesystem::path final_file = application_folder("Scan_1.2") / c.file_name;
        testing::write_file(final_file, c.on_disk);
        server.add_file("/" + c.file_name, c.served);
        // The server counts over all cases, so each case looks at the difference: 0 requests for a
        // usable file, 1 for a fresh download.
        const int before = server.total_request_count();

        Result<std::string> result = download("/" + c.file_name, "Scan", "1.2", check_package);

        ASSERT_TRUE(result) << result.error().message();
        // The comparison is done inside EXPECT_TRUE so that a failure does not print the binary
        // contents.
        EXPECT_TRUE(testing::read_file(final_file) == c.served);
        EXPECT_EQ(server.total_request_count() - before, c.reused ? 0 : 1);
        EXPECT_EQ(log.contains("file exists but is no usable package, downloading again: C:\\Download\\VELKLumora\\"
                               "Scan_1.2\\" +
                               c.file_name),
                  !c.reused);
        std::filesystem::remove(final_file);
    }
}

TEST_F(DownloadFileTest, DownloadedFileThatIsNoPackageIsDeletedAndFailsTheAttempt)
{
    // A captive portal answers every request with its page.
    server.add_file("/packages/scan.zip", small_archive());
    for (int i = 0; i < 3; ++i)
        server.add_fault("/packages/scan.zip", PackageServer::Fault::answer(200));

    // Here the real check is passed in place of kAnyFile. An answer with status 200 and a complete
    // body then still counts as a failed attempt when the body is no archive, and it is retried
    // like a network error.
    Result<std::string> result = download("/packages/scan.zip", "Scan", "1.2", check_package);

    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().message().starts_with("invalid Zip archive: ")) << result.error().message();
    EXPECT_EQ(server.request_count("/packages/scan.zip"), 3);
    EXPECT_TRUE(log.contains("WARN " + kTarget + " - Download failed: invalid Zip archive: "));
    EXPECT_FALSE(std::filesystem::exists(application_folder("Scan_1.2") / "scan.zip"));
    // Had the page stayed as a part, the next attempt would resume behind it and join the tail of
    // the package to the page.
    EXPECT_FALSE(std::filesystem::exists(application_folder("Scan_1.2") / "scan.zip.temp"));

    // Out of the portal, the next run gets the package.
    ASSERT_TRUE(download("/packages/scan.zip", "Scan", "1.2", check_package));
    EXPECT_TRUE(testing::read_file(application_folder("Scan_1.2") / "scan.zip") == small_archive());
}

}  // namespace
}  // namespace velk::service::file_service

namespace velk::service::file_service {
namespace {

// One online install session of the package at url, in a context of its own: the
// "install_error" text it ends with, or "" when it installed everything.
std::string run_online_session(const std::string& url)
{
    testing::RecordingEventSink sink;
    command::PageSessionEvents events(sink);
    Guarded<models::InstallContext> context{models::InstallContext{}};
    context.lock()->install_path = "C:\\Program Files\\VELK";
    // A session that does not start gives a text that matches no expectation of the callers, so it
    // cannot pass for success, which is "".
    if (!software_service::start_install_online(context, events, {{221, "", "Taborin", "1.0", url}}, "en"))
        return "session not started";
    // Looks every 50 ms, at most 600 times, so about 30 seconds. It polls because a session can
    // end with either of two events, and waiting for one name would sit through a failure until
    // the time is up.
    for (int waited = 0; waited < 600; ++waited) {
        std::vector<std::string> names = sink.names();
        bool done = std::find(names.begin(), names.end(), "install_all_done") != names.end();
        bool failed = std::find(names.begin(), names.end(), "install_error") != names.end();
        if (done || failed) {
            context.lock();  // the session thread has let go of everything
            if (done)
                return "";
            // The payload is JSON text, a quoted and escaped string. Parsing it gives the plain
            // message, which the callers can compare directly.
            return nlohmann::json::parse(sink.payloads("install_error").front()).get<std::string>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "no end of the session";
}

// Every way the server tried here hands over something that is not the package: what the
// first session ends with, and that a rerun against a healthy server then downloads the
// package (afresh, or the rest of a good part) and installs it.
TEST(OnlineSession, AfterEveryServerFaultACleanRerunDownloadsAndInstalls)
{
    using Fault = PackageServer::Fault;
    using Options = PackageServer::FileOptions;
    const std::string readme = PackageServer::generated_bytes(0, 40000);
    const std::string installer = fake_installer();
    auto build = [&](const std::string& text) {
        testing::ZipBuilder zip;
        zip.file("docs/readme.bin", text);
        zip.add({.name = "setup.exe", .data = installer, .unix_mode = 0100755});
        return zip.build();
    };
    const std::string package = build(readme);
    const std::string older_package = build(PackageServer::generated_bytes(9, 40000));
    std::string damaged = package;
    // Stored data that no longer matches its checksum.
    damaged[package.find(installer.substr(0, 4096)) + 1000] ^= 0x5a;

    struct Case {
        std::string name;
        std::string first_served;
        Options options;  // of both runs
        std::vector<Fault> faults;  // of the first run
        std::string first_run;  // the start of its error text; "" when it installs all the same
        // The start of the first healthy rerun's error text: "" but where nothing can tell
        // the old part from the new package, which the archive reader then refuses.
        std::string rerun = "";
    };
    auto three = [](Fault fault) { return std::vector<Fault>(3, fault); };
    const std::string network = "BACKEND.NETWORK_ERROR";
    const std::vector<Case> cases = {
        {"captive portal page", package, {}, three(Fault::answer(200)), "invalid Zip archive: "},
        {"not found", package, {}, three(Fault::answer(404)), "http code: 404 Not Found"},
        {"body cut once", package, {}, {Fault::drop_after(30000)}, ""},
        {"body cut every time", package, {}, three(Fault::drop_after(1000)), network},
        {"partial answer to a plain request",
         package,
         {},
         three(Fault::part_from(0)),
         "http code: 206 Partial Content"},
        {"body longer than announced", package, {}, three(Fault::claim_length(package.size() - 100)), network},
        {"body shorter than announced", package, {}, three(Fault::claim_length(package.size() + 100)), network},
        {"body of unreadable length", package, {}, three(Fault::claim_length_text("40k")), ""},
        {"damaged entry data", damaged, {}, {}, "invalid Zip archive: Invalid checksum in entry \"setup.exe\""},
        {"package replaced between runs, If-Range ignored",
         older_package,
         {.honour_if_range = false},
         three(Fault::drop_after(1000)),
         network},
        {"package replaced between runs, no validator",
         older_package,
         {.validator = Options::Validator::None},
         three(Fault::drop_after(1000)),
         network,
         "invalid Zip archive: Invalid checksum in entry \"docs/readme.bin\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utils::http::reset_progress_marks_for_testing();
        TestPrefix prefix;
        LogCapture log;
        PackageServer server;
        const std::filesystem::path folder = prefix.drive_c() / "Download" / "VELKLumora" / "Taborin_1.0";
        server.add_file("/Taborin.zip", c.first_served, c.options);
        for (const Fault& fault : c.faults)
            server.add_fault("/Taborin.zip", fault);

        std::string first = run_online_session(server.url("/Taborin.zip"));
        if (c.first_run.empty())
            EXPECT_EQ(first, "");
        else
            EXPECT_TRUE(!first.empty() && first.starts_with(c.first_run)) << first;
        if (!first.empty()) {
            // Nothing but a whole, readable package may stay under the final name.
            EXPECT_FALSE(std::filesystem::exists(folder / "Taborin.zip"));
        }

        std::filesystem::remove(folder / "setup.exe.record");
        server.add_file("/Taborin.zip", package, c.options);
        std::string rerun = run_online_session(server.url("/Taborin.zip"));
        if (!c.rerun.empty()) {
            EXPECT_TRUE(rerun.starts_with(c.rerun)) << rerun;
            EXPECT_FALSE(std::filesystem::exists(folder / "Taborin.zip"));
            rerun = run_online_session(server.url("/Taborin.zip"));
        }
        EXPECT_EQ(rerun, "");
        EXPECT_TRUE(testing::read_file(folder / "Taborin.zip") == package);
        EXPECT_TRUE(testing::read_file(folder / "docs" / "readme.bin") == readme);
        EXPECT_TRUE(std::filesystem::exists(folder / "setup.exe.record"));
    }
}

// A package the archive reader refuses for what it holds, not for damage, is what the server
// has: it stays, and the next session reports the same refusal without a download.
TEST(OnlineSession, APackageRefusedForWhatItHoldsIsKept)
{
    // The names differ only in case and would be the same file on Windows, so the second entry
    // would overwrite the first.
    const std::string package =
        testing::ZipBuilder().file("setup.exe", "MZ first").file("SETUP.EXE", "MZ second").build();
    // Compared in full, not by its start. The text begins with "unsupported" where damaged
    // archives give "invalid"; in the fault test above, a damaged package is gone from its final
    // name after the session, while this one has to stay.
    const std::string refusal = "unsupported Zip archive: duplicate entry name \"SETUP.EXE\"";
    utils::http::reset_progress_marks_for_testing();
    TestPrefix prefix;
    PackageServer server;
    server.add_file("/Taborin.zip", package);
    const std::filesystem::path kept = prefix.drive_c() / "Download" / "VELKLumora" / "Taborin_1.0" / "Taborin.zip";

    EXPECT_EQ(run_online_session(server.url("/Taborin.zip")), refusal);
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(run_online_session(server.url("/Taborin.zip")), refusal);
    // Two sessions and one request: the second one took the kept file. Downloading it again would
    // bring the same bytes and the same refusal.
    EXPECT_EQ(server.request_count("/Taborin.zip"), 1);
    EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace velk::service::file_service
