/*
 * Runs Folder and FolderCache against real temporary folders and checks the outcome on disk as
 * well as the returned result. A Folder is opened once by path, and files are then created,
 * renamed and removed in it by single names, so control goes from the open handle to the system
 * and back as a value or an error. FolderCache hands out such handles by path and keeps a bounded
 * number of them, dropping the one used longest ago. Expected error texts go through one helper,
 * so the same expectation serves Linux and Windows.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "file_links.h"
#include "os_error_text.h"
#include "platform/file_folders.h"
#include "test_support.h"
#include "under_wine.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using platform::Folder;
using platform::FolderCache;
using platform::WriteMode;

// The error an operation fails with, as errno on Linux, as the Windows error code there.
std::string os_error([[maybe_unused]] int posix_code, [[maybe_unused]] std::uint32_t windows_code)
{
#ifdef _WIN32
    return testing::os_error_text("", windows_code);
#else
    return Error::from_errno(posix_code).message();
#endif
}

// The Windows codes of the errors below.
constexpr std::uint32_t kFileNotFound = 2;
// Windows splits what Linux reports as ENOENT: code 2 when only the last name is missing, code 3
// when a folder on the way to it is missing. Each expectation therefore has to choose between the
// two.
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kDirectoryNotEmpty = 145;
constexpr std::uint32_t kInvalidFolderName = 267;
constexpr std::uint32_t kStoppedOnSymlink = 681;

// Follows one file through the write-then-rename pattern: fill a temporary name, close it, and
// rename it over the final name. Each step asserts success first, so wrong content after the
// rename cannot come from a write that failed earlier.
TEST(Folder, CreatesRenamesAndRemovesByName)
{
    testing::TempDir dir;
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder.has_value()) << folder.error().message();

    auto file = folder.value()->open_for_writing("a.txt.unzip_temp", WriteMode::truncate, {.no_follow = true});
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file.value()->append("data").has_value());
    ASSERT_TRUE(file.value()->close().has_value());
    // The target is made before the rename, so the rename has to replace an existing file and not
    // merely take a free name.
    testing::write_file(dir.path() / "a.txt", "old");
    ASSERT_TRUE(folder.value()->rename("a.txt.unzip_temp", "a.txt").has_value());
    EXPECT_EQ(testing::read_file(dir.path() / "a.txt"), "data") << "the rename replaces the old file";
    EXPECT_FALSE(fs::exists(dir.path() / "a.txt.unzip_temp"));

    // Truncation through the folder empties what is there.
    auto again = folder.value()->open_for_writing("a.txt", WriteMode::truncate);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again.value()->close().has_value());
    EXPECT_EQ(testing::read_file(dir.path() / "a.txt"), "");

    // remove: a file, an empty folder, a missing name (success); a full folder is refused.
    fs::create_directories(dir.path() / "empty");
    fs::create_directories(dir.path() / "full");
    testing::write_file(dir.path() / "full" / "x", "x");
    EXPECT_TRUE(folder.value()->remove("a.txt").has_value());
    EXPECT_TRUE(folder.value()->remove("empty").has_value());
    EXPECT_TRUE(folder.value()->remove("missing").has_value());
    // The folder still holds "x", so removal must fail and must not delete recursively.
    auto full = folder.value()->remove("full");
    ASSERT_TRUE(full.is_error());
    EXPECT_EQ(full.error().message(), os_error(ENOTEMPTY, kDirectoryNotEmpty));
    // A missing name also counts as success, so the return values above do not prove that anything
    // was deleted; these checks on disk do.
    EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "empty"));
}

TEST(Folder, FailuresCarryTheSystemText)
{
    testing::TempDir dir;
    testing::write_file(dir.path() / "plain", "p");
    // "gone" exists from the start, so the name "gone/x" used below has a real parent and can be
    // refused only for being more than one component.
    fs::create_directories(dir.path() / "gone");
    // Where no link can be made (Wine), the link's case is left out and said so at the end.
    std::optional<std::string> link_refused = testing::create_file_link(dir.path() / "elsewhere", dir.path() / "link");

    // One path that cannot be opened as a folder, with the code each platform reports for it.
    struct OpenCase {
        fs::path path;
        int error;
        std::uint32_t windows_error;
    };
    for (const OpenCase& c : {OpenCase{dir.path() / "missing", ENOENT, kFileNotFound},
                              OpenCase{dir.path() / "plain", ENOTDIR, kInvalidFolderName},
                              OpenCase{dir.path() / "missing" / "deeper", ENOENT, kPathNotFound}}) {
        auto opened = Folder::open(c.path);
        ASSERT_TRUE(opened.is_error()) << c.path;
        EXPECT_EQ(opened.error().message(), os_error(c.error, c.windows_error)) << c.path;
    }

    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    // Names are single components: nothing outside the folder is reached through one.
    for (const char* name : {"", ".", "..", "gone/x", "../x"}) {
        auto created = folder.value()->open_for_writing(name, WriteMode::truncate);
        ASSERT_TRUE(created.is_error()) << name;
        EXPECT_EQ(created.error().message(), os_error(EINVAL, kInvalidParameter)) << name;
        EXPECT_EQ(folder.value()->rename(name, "y").error().message(), os_error(EINVAL, kInvalidParameter)) << name;
        // "plain" exists, so only the bad target name can be the cause of this failure. Source and
        // target are checked separately because either one could lead out of the folder.
        EXPECT_EQ(folder.value()->rename("plain", name).error().message(), os_error(EINVAL, kInvalidParameter)) << name;
        EXPECT_EQ(folder.value()->remove(name).error().message(), os_error(EINVAL, kInvalidParameter)) << name;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "plain"));

    // "missing" is a valid single name, so it passes the name check and the system's own answer
    // comes back: not found, not invalid argument.
    auto missing = folder.value()->rename("missing", "other");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), os_error(ENOENT, kFileNotFound));
    // An empty link_refused means the link was made; otherwise it holds the reason it could not
    // be.
    if (!link_refused) {
        auto through_link = folder.value()->open_for_writing("link", WriteMode::truncate, {.no_follow = true});
        ASSERT_TRUE(through_link.is_error());
        EXPECT_EQ(through_link.error().message(), os_error(ELOOP, kStoppedOnSymlink));
        // The link points to a name that does not exist, so an open that followed it would have
        // created "elsewhere".
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    }

    // A folder that vanished after it was opened takes no new files, even when a new folder
    // now has its path.
    auto vanished = Folder::open(dir.path() / "gone");
    ASSERT_TRUE(vanished.has_value());
    fs::remove(dir.path() / "gone");
    auto orphan = vanished.value()->open_for_writing("x", WriteMode::truncate);
    ASSERT_TRUE(orphan.is_error());
    EXPECT_EQ(orphan.error().message(), os_error(ENOENT, kPathNotFound));
    // Reasons are collected here and reported by one skip at the very end. Skipping earlier would
    // leave the test body at once and lose the checks that can still run.
    std::string not_run = link_refused ? "a link: " + *link_refused + "; " : "";
    if (testing::running_under_wine()) {
        not_run += "a new folder in the removed one's place: Wine's file index is the host's inode number, "
                   "which the host hands straight to the new folder";
    } else {
        fs::create_directories(dir.path() / "gone");
        // The handle belongs to the removed folder, not to its path, so a new folder of the same
        // name must not receive the file.
        EXPECT_TRUE(vanished.value()->open_for_writing("x", WriteMode::truncate).is_error());
        EXPECT_FALSE(fs::exists(dir.path() / "gone" / "x"));
    }
    if (!not_run.empty())
        GTEST_SKIP() << "cases not run: " << not_run;
}

TEST(FolderCache, KeepsTheMostRecentlyUsedFoldersOpen)
{
    testing::TempDir dir;
    fs::create_directories(dir.path() / "a" / "nested");
    fs::create_directories(dir.path() / "b");
    // With room for two folders, a third path is enough to force one out.
    FolderCache cache(2);

    // A folder not made yet is an error and is not remembered; once made it opens.
    auto early = cache.get(dir.path() / "later");
    ASSERT_TRUE(early.is_error());
    EXPECT_EQ(early.error().message(), os_error(ENOENT, kFileNotFound));
    // Had the failed open taken a place, the size would be 1 here.
    EXPECT_EQ(cache.size(), 0u);
    fs::create_directories(dir.path() / "later");
    ASSERT_TRUE(cache.get(dir.path() / "later").has_value());

    auto a = cache.get(dir.path() / "a");
    // The cache holds "later" and "a" at this point, so opening "nested" pushes out "later" and
    // leaves "a" and "nested".
    auto nested = cache.get(dir.path() / "a" / "nested");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(cache.size(), 2u) << "the bound holds";
    EXPECT_EQ(nested.value()->host_path(), dir.path() / "a" / "nested");

    // Asking again answers the folder already open, not a new descriptor.
    for (const auto& [path, held] :
         {std::pair{dir.path() / "a", a.value()}, std::pair{dir.path() / "a" / "nested", nested.value()}}) {
        // A hit also renews the folder's place in the order. The loop asks for "a" first and
        // "nested" second, which leaves "a" as the older one.
        auto again = cache.get(path);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again.value(), held) << path;
    }

    // "a" was used last but one: getting "b" lets "a" go, yet the handle held still works.
    ASSERT_TRUE(cache.get(dir.path() / "a" / "nested").has_value());
    ASSERT_TRUE(cache.get(dir.path() / "b").has_value());
    EXPECT_EQ(cache.size(), 2u);
    auto a_again = cache.get(dir.path() / "a");
    ASSERT_TRUE(a_again.has_value());
    // The first handle is still held and alive, so its address cannot be reused and a different
    // pointer means a new Folder.
    EXPECT_NE(a_again.value(), a.value()) << "opened anew after it was let go";
    auto file = a.value()->open_for_writing("f", WriteMode::truncate);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file.value()->close().has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "f"));
    // Getting "a" again pushed out "nested", since "b" was used later. The cache then held "b" and
    // "a", so this call has to open "nested" anew.
    auto nested_after = cache.get(dir.path() / "a" / "nested");
    ASSERT_TRUE(nested_after.has_value());
    EXPECT_NE(nested_after.value(), nested.value()) << "the least recently used was let go";
}

}  // namespace
}  // namespace velk
