#include <gtest/gtest.h>

#include <unistd.h>

#include "test_support.h"
#include "utils/image_protocol.h"

namespace velk {
namespace {

namespace image_protocol = utils::image_protocol;

TEST(ImageProtocol, ServesKnownEndingsCaseSensitively)
{
    testing::TestPrefix prefix;
    for (const char* name : {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.svg", "a.ico", "a.PNG", "a.png.txt",
                             "a.bmp"})
        testing::write_file(prefix.drive_c() / "logos" / name, std::string("bytes of ") + name);

    struct Case {
        std::string request;
        int status;
        std::optional<std::string> content_type;
        std::string body;
    };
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
    testing::write_file(prefix.drive_c() / "Program Files" / "VELK 100%" / "\xE5\x9B\xBE.png", "logo");
    auto response = image_protocol::handle_request("/C:/Program%20Files/VELK%20100%25/%E5%9B%BE.png");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "logo");

    EXPECT_EQ(image_protocol::percent_decode("a%20b%2fc%zz%4+%"), "a b/c%zz%4+%");
}

TEST(ImageProtocol, RelativePathsUseTheCurrentFolder)
{
    testing::TempDir folder;
    testing::write_file(folder / ".png", "hidden");
    testing::write_file(folder / "x.png", "relative");
    std::string previous = std::filesystem::current_path();
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    // "/.png" is exactly five characters, the shortest path that is served.
    EXPECT_EQ(image_protocol::handle_request("/.png").status, 200);
    EXPECT_EQ(image_protocol::handle_request("/x.png").body, "relative");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

}  // namespace
}  // namespace velk
