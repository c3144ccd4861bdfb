// Which entry names may be written below the destination folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zip/entry_path.h"

namespace velk::testing {
namespace {

// A name is refused once its ".." parts outnumber the folders before them: "a/../../b.exe" goes
// one level down, back to the destination, then above it.
TEST(ZipEntryPath, RefusesNamesThatLeaveTheDestination)
{
    // The elements are std::string because the last name contains a NUL, which a plain C string
    // would cut to "a".
    for (const std::string& name : std::vector<std::string>{
             "../evil.exe", "..\\evil.exe", "..", "a/../../b.exe", "a\\..\\..\\b.exe", "a/b/../../../c", "./../x",
             "/etc/passwd", "\\windows\\evil.exe", "//server/share/x", "\\\\server\\share\\x", "C:/x.exe", "c:x.exe",
             "Z:\\evil.exe", "", std::string("a\0b", 3)}) {
        auto result = zip::check_entry_name(name);
        ASSERT_TRUE(result.is_error()) << name;
        EXPECT_EQ(result.error().message(), "invalid Zip archive: unsafe entry name \"" + name + "\"");
    }
}

TEST(ZipEntryPath, KeepsNamesThatStayInside)
{
    // Two dots count only as a whole path part, so "..hidden" passes, and "a/b/../../c.txt" climbs
    // back exactly to the destination.
    for (const char* name : {"setup.exe", "bin/tool.exe", "data\\readme.txt", "a/../b.exe", "a/b/../../c.txt",
                             "..hidden", "a..b.exe", "dir/", "./x.txt"}) {
        EXPECT_TRUE(zip::check_entry_name(name)) << name;
    }
}

TEST(ZipEntryPath, NormalizedPaths)
{
    // Both separators become a backslash, "." and empty parts vanish, and ".." removes the part
    // before it. An empty result means the destination itself.
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {{"setup.exe", "setup.exe"},
                 {"data\\sub/file.txt", "data\\sub\\file.txt"},
                 {"a/./b/../c.txt", "a\\c.txt"},
                 {"a//b", "a\\b"},
                 {"dir/", "dir"},
                 {"./", ""},
                 {"a/..", ""},
                 {"..hidden/x", "..hidden\\x"}};
    for (const auto& c : cases)
        EXPECT_EQ(zip::normalized_entry_path(c.name), c.path) << c.name;
}

}  // namespace
}  // namespace velk::testing
