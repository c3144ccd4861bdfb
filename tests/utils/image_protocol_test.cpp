/*
 * Exercises handle_request end to end: each test lays out files on disk, passes a request path as
 * text and compares the status, content type or body that comes back. Paths on drive C resolve
 * under the drive folder of a temporary prefix, so that prefix has to stay alive while requests
 * are made. Every refusal shown here has status 400, whatever its cause, so the tests arrange the
 * files so that a refusal points to one rule.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "utils/image_protocol.h"

namespace velk {
namespace {

namespace image_protocol = utils::image_protocol;

TEST(ImageProtocol, ServesKnownEndingsCaseSensitively)
{
    testing::TestPrefix prefix;
    // The last three names exist on disk too, so their 400 below comes from the ending and not
    // from a missing file.
    for (const char* name :
         {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.svg", "a.ico", "a.PNG", "a.png.txt", "a.bmp"})
        testing::write_file(prefix.drive_c() / "logos" / name, std::string("bytes of ") + name);

    struct Case {
        std::string request;
        int status;
        std::optional<std::string> content_type;
        std::string body;
    };
    // The query is cut off before the ending is judged: "a.ico?v=2&x=.txt" counts as .ico, while
    // "?x=.png" leaves an empty path and is refused. Slashes, backslashes and %5C all separate
    // folders.
    for (const Case& c : std::vector<Case>{
             {"/C:\\logos\\a.png", 200, "image/png", "bytes of a.png"},
             {"/C:/logos/a.jpg", 200, "image/jpeg", "bytes of a.jpg"},
             {"/C:\\logos\\a.jpeg", 200, "image/jpeg", "bytes of a.jpeg"},
             {"/C:\\logos\\a.gif", 200, "image/gif", "bytes of a.gif"},
             {"/C:\\logos\\a.webp", 200, "image/webp", "bytes of a.webp"},
             {"/C:\\logos\\a.svg", 200, "image/svg+xml", "bytes of a.svg"},
             {"/C:\\logos\\a.ico?v=2&x=.txt", 200, "image/x-icon", "bytes of a.ico"},
             {"/C:%5Clogos%5Ca.png", 200, "image/png", "bytes of a.png"},
             {"/C:\\logos\\a.PNG", 400, std::nullopt, ""},
             {"/C:\\logos\\a.png.txt", 400, std::nullopt, ""},
             {"/C:\\logos\\a.bmp", 400, std::nullopt, ""},
             {"/C:\\logos\\missing.png", 400, std::nullopt, ""},
             {"/C:\\logos", 400, std::nullopt, ""},
             {"", 400, std::nullopt, ""},
             {"?x=.png", 400, std::nullopt, ""},
         }) {
        auto response = image_protocol::handle_request(c.request);
        EXPECT_EQ(response.status, c.status) << c.request;
        EXPECT_EQ(response.content_type, c.content_type) << c.request;
        EXPECT_EQ(response.body, c.body) << c.request;
    }
}

TEST(ImageProtocol, DecodesPercentEscapesOfTheAddress)
{
    testing::TestPrefix prefix;
    // The folder name holds a real percent sign, which the request must spell as %25; decoding
    // runs once, so the decoded sign is not taken as the start of another escape.
    testing::write_file(prefix.drive_c() / "Program Files" / "VELK 100%" / "\xE5\x9B\xBE.png", "logo");
    auto response = image_protocol::handle_request("/C:/Program%20Files/VELK%20100%25/%E5%9B%BE.png");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "logo");

    // Malformed escapes pass through unchanged: "%zz", "%4+" and the lone "%" at the end stay as
    // they are, and "+" does not become a space.
    EXPECT_EQ(image_protocol::percent_decode("a%20b%2fc%zz%4+%"), "a b/c%zz%4+%");
}

TEST(ImageProtocol, RefusesControlCharactersAfterDecoding)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "secret", "not an image");
    testing::write_file(prefix.drive_c() / "secret\x01.png", "named with a control character");
    // Each of these names "secret" to an open that stops at the NUL, or a name no logo has.
    for (const char* request : {"/C:/secret%00.png", "/C:/secret%00/.png", "/C:/secret%01.png", "/C:/secret\x01.png",
                                "/C:/secret%0A.png", "/C:/secret%1F.png", "/C:/secret%7F.png", "/C:/secret%09.png"}) {
        auto response = image_protocol::handle_request(request);
        EXPECT_EQ(response.status, 400) << request;
        EXPECT_EQ(response.body, "") << request;
    }
}

TEST(ImageProtocol, ServesOnlyRegularFilesUpToTheLimit)
{
    testing::TestPrefix prefix;
    std::filesystem::path logos = prefix.drive_c() / "logos";
    // The name has a served ending, so only the check of the file type can refuse this folder.
    std::filesystem::create_directories(logos / "folder.png");
    // Reading a FIFO would wait for a writer forever.
    ASSERT_EQ(::mkfifo((logos / "pipe.png").c_str(), 0600), 0);
    testing::write_file(logos / "real.png", "png");
    std::filesystem::create_symlink(logos / "real.png", logos / "link.png");
    for (auto [name, size] : {std::pair{"largest.png", image_protocol::kMaxImageBytes},
                              std::pair{"too-large.png", image_protocol::kMaxImageBytes + 1}}) {
        testing::write_file(logos / name, "");
        // Extending an empty file gives the exact size without writing the content. The limit is
        // inclusive: kMaxImageBytes is served, one byte more is not.
        std::filesystem::resize_file(logos / name, size);
    }

    EXPECT_EQ(image_protocol::handle_request("/C:/logos/folder.png").status, 400);
    EXPECT_EQ(image_protocol::handle_request("/C:/logos/pipe.png").status, 400);
    // Links are followed; it is the target that has to be a regular file.
    EXPECT_EQ(image_protocol::handle_request("/C:/logos/link.png").body, "png");
    EXPECT_EQ(image_protocol::handle_request("/C:/logos/largest.png").body.size(), image_protocol::kMaxImageBytes);
    EXPECT_EQ(image_protocol::handle_request("/C:/logos/too-large.png").status, 400);
}

TEST(ImageProtocol, RelativePathsUseTheCurrentFolder)
{
    testing::TempDir folder;
    testing::write_file(folder / ".png", "hidden");
    testing::write_file(folder / "x.png", "relative");
    std::string previous = std::filesystem::current_path();
    // The current folder belongs to the whole process. The checks below are non-fatal, so a
    // failing one still reaches the line that restores it.
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    // "/.png" is exactly five characters, the shortest path that is served.
    EXPECT_EQ(image_protocol::handle_request("/.png").status, 200);
    EXPECT_EQ(image_protocol::handle_request("/x.png").body, "relative");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

}  // namespace
}  // namespace velk
