#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "file_links.h"
#include "platform/file_system.h"
#include "test_support.h"
#include "utils/image_protocol.h"

namespace velk {
namespace {

namespace image_protocol = utils::image_protocol;

// The address part that names the prefix's drive_c in Windows form ("C:" in a Wine prefix,
// the test's own folder on Windows), for a request to append the rest to.
std::string drive_c_address(const testing::TestPrefix& prefix)
{
    std::string folder = platform::file_system::to_windows(prefix.drive_c());
    if (folder.ends_with('\\'))
        folder.pop_back();
    return "/" + folder;
}

TEST(ImageProtocol, ServesKnownEndingsCaseSensitively)
{
    testing::TestPrefix prefix;
    // The upper-case ending has a name of its own: on Windows "a.PNG" would be "a.png".
    for (const char* name :
         {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.svg", "a.ico", "upper.PNG", "a.png.txt", "a.bmp"})
        testing::write_file(prefix.drive_c() / "logos" / name, std::string("bytes of ") + name);

    struct Case {
        std::string request;
        int status;
        std::optional<std::string> content_type;
        std::string body;
    };
    const std::string at = drive_c_address(prefix);
    for (const Case& c : std::vector<Case>{
             {at + "\\logos\\a.png", 200, "image/png", "bytes of a.png"},
             {at + "/logos/a.jpg", 200, "image/jpeg", "bytes of a.jpg"},
             {at + "\\logos\\a.jpeg", 200, "image/jpeg", "bytes of a.jpeg"},
             {at + "\\logos\\a.gif", 200, "image/gif", "bytes of a.gif"},
             {at + "\\logos\\a.webp", 200, "image/webp", "bytes of a.webp"},
             {at + "\\logos\\a.svg", 200, "image/svg+xml", "bytes of a.svg"},
             {at + "\\logos\\a.ico?v=2&x=.txt", 200, "image/x-icon", "bytes of a.ico"},
             {at + "%5Clogos%5Ca.png", 200, "image/png", "bytes of a.png"},
             {at + "\\logos\\upper.PNG", 400, std::nullopt, ""},
             {at + "\\logos\\a.png.txt", 400, std::nullopt, ""},
             {at + "\\logos\\a.bmp", 400, std::nullopt, ""},
             {at + "\\logos\\missing.png", 400, std::nullopt, ""},
             {at + "\\logos", 400, std::nullopt, ""},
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
    // A char8_t name is UTF-8 on every platform (a char one is the ANSI code page on Windows).
    testing::write_file(prefix.drive_c() / "Program Files" / "VELK 100%" / std::filesystem::path(u8"\u56fe.png"),
                        "logo");
    auto response =
        image_protocol::handle_request(drive_c_address(prefix) + "/Program%20Files/VELK%20100%25/%E5%9B%BE.png");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "logo");

    EXPECT_EQ(image_protocol::percent_decode("a%20b%2fc%zz%4+%"), "a b/c%zz%4+%");
}

TEST(ImageProtocol, RefusesControlCharactersAfterDecoding)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "secret", "not an image");
#ifndef _WIN32
    // Windows allows no control character in a file name.
    testing::write_file(prefix.drive_c() / "secret\x01.png", "named with a control character");
#endif
    // Each of these names "secret" to an open that stops at the NUL, or a name no logo has.
    for (const char* rest : {"/secret%00.png", "/secret%00/.png", "/secret%01.png", "/secret\x01.png", "/secret%0A.png",
                             "/secret%1F.png", "/secret%7F.png", "/secret%09.png"}) {
        std::string request = drive_c_address(prefix) + rest;
        auto response = image_protocol::handle_request(request);
        EXPECT_EQ(response.status, 400) << request;
        EXPECT_EQ(response.body, "") << request;
    }
}

TEST(ImageProtocol, ServesOnlyRegularFilesUpToTheLimit)
{
    testing::TestPrefix prefix;
    const std::string at = drive_c_address(prefix) + "/logos/";
    std::filesystem::path logos = prefix.drive_c() / "logos";
    std::filesystem::create_directories(logos / "folder.png");
    testing::write_file(logos / "real.png", "png");
    for (auto [name, size] : {std::pair{"largest.png", image_protocol::kMaxImageBytes},
                              std::pair{"too-large.png", image_protocol::kMaxImageBytes + 1}}) {
        testing::write_file(logos / name, "");
        std::filesystem::resize_file(logos / name, size);
    }

    EXPECT_EQ(image_protocol::handle_request(at + "folder.png").status, 400);
    EXPECT_EQ(image_protocol::handle_request(at + "largest.png").body.size(), image_protocol::kMaxImageBytes);
    EXPECT_EQ(image_protocol::handle_request(at + "too-large.png").status, 400);
#ifndef _WIN32
    // Reading a FIFO would wait for a writer forever. (Windows keeps its pipes out of the
    // file system.)
    ASSERT_EQ(::mkfifo((logos / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(image_protocol::handle_request(at + "pipe.png").status, 400);
#endif
    if (auto refused = testing::create_file_link(logos / "real.png", logos / "link.png"))
        GTEST_SKIP() << "a link to a logo is served as the logo; not checked: " << *refused;
    EXPECT_EQ(image_protocol::handle_request(at + "link.png").body, "png");
}

TEST(ImageProtocol, RelativePathsUseTheCurrentFolder)
{
    testing::TempDir folder;
    testing::write_file(folder / ".png", "hidden");
    testing::write_file(folder / "x.png", "relative");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    // "/.png" is exactly five characters, the shortest path that is served.
    EXPECT_EQ(image_protocol::handle_request("/.png").status, 200);
    EXPECT_EQ(image_protocol::handle_request("/x.png").body, "relative");
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace velk
