/*
 * Exercises opening, reading, writing, renaming and closing of files through Windows-form paths,
 * and compares the results with what the host file system shows. Tests build a path under a
 * temporary drive C:, pass it to the platform layer, then read the file back by its host path, so
 * an error in path mapping shows up as well. A writer moves from open through append and sync to
 * close or rename_and_close, and after either of these it refuses further calls. Permissions,
 * inherited descriptors and unmapped drives depend on the system and have separate versions per
 * platform.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_links.h"
#include "os_error_text.h"
#include "platform/file.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using platform::OpenOptions;
using platform::WriteMode;

// The buffer is 16 bytes larger than the reported size, so a read that returns more than size()
// promises becomes visible in the text. A failed read is recorded as a test failure and yields an
// empty string, which lets the caller's comparison still run.
std::string read_all(const platform::RandomAccessFile& file)
{
    std::vector<std::uint8_t> buffer(file.size() + 16);
    auto count = file.read_at(0, buffer);
    EXPECT_TRUE(count.has_value());
    return std::string(buffer.begin(), buffer.begin() + static_cast<long>(count.value_or(0)));
}

// The error an operation fails with, as errno on Linux, as the Windows error code there.
std::string os_error([[maybe_unused]] int posix_code, [[maybe_unused]] std::uint32_t windows_code)
{
#ifdef _WIN32
    // Each build uses only one of the two codes, hence the maybe_unused marks on both parameters.
    return testing::os_error_text("", windows_code);
#else
    return Error::from_errno(posix_code).message();
#endif
}

// A Windows-form path on the test prefix's drive C: ("C:\\rest" on Linux; on Windows inside the
// test's own folder, which stands for that drive).
std::string on_c(const testing::TestPrefix& prefix, std::string_view rest)
{
    // A drive root may come back with its backslash ("C:\") while an ordinary folder path has
    // none. Adding it only when absent avoids a doubled separator.
    std::string drive = prefix.windows(prefix.drive_c());
    if (!drive.ends_with('\\'))
        drive += '\\';
    return drive + std::string(rest);
}

// The Windows codes of the errors below, which mingw-w64's headers partly lack.
constexpr std::uint32_t kFileNotFound = 2;
// Code 3 stands for a missing folder on the way to the file, code 2 for the missing file itself.
// On Linux both are ENOENT.
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kFileExists = 80;
constexpr std::uint32_t kStoppedOnSymlink = 681;

// Takes one file through truncate, append, reading and truncate again. The steps build on each
// other: the sizes and offsets below assume the 11 bytes of "hello world".
TEST(File, WritesAppendsAndReadsAtOffsetsOnWindowsPaths)
{
    testing::TestPrefix prefix;
    fs::create_directories(prefix.drive_c() / "Data");
    // Only the folder exists yet, so the folder is converted and the file name is added to the
    // Windows text by hand.
    const std::string notes = prefix.windows(prefix.drive_c() / "Data") + "\\notes.txt";

    auto first = platform::open_for_writing(notes, WriteMode::truncate);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(first.value()->append("hello").has_value());
    EXPECT_EQ(first.value()->size(), 5u);
    ASSERT_TRUE(first.value()->close().has_value());
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "Data" / "notes.txt"), "hello");

    // Append keeps what is there and counts it in size().
    auto second = platform::open_for_writing(notes, WriteMode::append);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second.value()->size(), 5u);
    ASSERT_TRUE(second.value()->append(" world").has_value());
    // 5 bytes found at opening plus 6 appended make 11, so size() is the length of the file and
    // not of this writer's own output.
    EXPECT_EQ(second.value()->size(), 11u);
    ASSERT_TRUE(second.value()->sync().has_value());
    ASSERT_TRUE(second.value()->close().has_value());

    // Forward slashes name the same file.
    std::string forward = notes;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    auto reader = platform::open_for_reading(forward);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader.value()->size(), 11u);
    EXPECT_EQ(read_all(*reader.value()), "hello world");

    // One read: where it starts, how much room it gets, and the bytes that must come back.
    struct Case {
        std::uint64_t offset;
        std::size_t buffer;
        std::string expected;
    };
    // A read is cut at the end of the file: offset 6 with room for 50 returns the 5 bytes of
    // "world". Offset 11 is exactly the end and 400 lies past it; both give a count of 0 and no
    // error, so callers recognise the end by the count.
    for (const Case& c : std::vector<Case>{{6, 5, "world"}, {6, 50, "world"}, {11, 4, ""}, {400, 4, ""}, {0, 0, ""}}) {
        std::vector<std::uint8_t> buffer(c.buffer);
        auto count = reader.value()->read_at(c.offset, buffer);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(count.value())), c.expected)
            << "offset " << c.offset << " buffer " << c.buffer;
    }

    // Truncate empties an existing file.
    auto third = platform::open_for_writing(notes, WriteMode::truncate);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third.value()->size(), 0u);
    ASSERT_TRUE(third.value()->close().has_value());
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "Data" / "notes.txt"), "");
}

// Each failure must carry the system's message for its cause, and a refused call must leave the
// disk as it was.
TEST(File, FailuresCarryTheSystemText)
{
    testing::TestPrefix prefix;
    fs::create_directories(prefix.drive_c() / "Dir");

    auto missing = platform::open_for_reading(on_c(prefix, "nothing.txt"));
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), os_error(ENOENT, kFileNotFound));
    // Compared with a literal text as well, because the line above builds its expectation with the
    // project's own Error class and would not notice a change in that wording.
    EXPECT_EQ(missing.error().message(), testing::os_error_text("No such file or directory (os error 2)", 2));

    // Windows refuses to open a folder as a file with "access denied".
    auto folder = platform::open_for_reading(on_c(prefix, "Dir"));
    ASSERT_TRUE(folder.is_error());
    EXPECT_EQ(folder.error().message(), os_error(EISDIR, kAccessDenied));

    // Opening for writing creates the file but not its parent folder.
    auto no_parent = platform::open_for_writing(on_c(prefix, "Missing\\x.txt"), WriteMode::truncate);
    ASSERT_TRUE(no_parent.is_error());
    EXPECT_EQ(no_parent.error().message(), os_error(ENOENT, kPathNotFound));

    testing::write_file(prefix.drive_c() / "taken.txt", "x");
    auto taken = platform::open_for_writing(on_c(prefix, "taken.txt"), WriteMode::create_new);
    ASSERT_TRUE(taken.is_error());
    EXPECT_EQ(taken.error().message(), os_error(EEXIST, kFileExists));
    // The refusal has to come before any truncation, so the old content survives.
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "taken.txt"), "x");

    // A closed file refuses every further call.
    auto file = platform::open_for_writing(on_c(prefix, "Dir\\a.txt"), WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file.value()->close().has_value());
    EXPECT_TRUE(file.value()->append("late").is_error());
    EXPECT_TRUE(file.value()->sync().is_error());
    // Closing is not repeatable: the second close is an error, so a caller must close exactly
    // once.
    EXPECT_TRUE(file.value()->close().is_error());
    EXPECT_TRUE(file.value()->rename_and_close(on_c(prefix, "Dir\\b.txt")).is_error());
    // The refused rename_and_close must not have touched the disk either.
    EXPECT_FALSE(fs::exists(prefix.drive_c() / "Dir" / "b.txt"));
}

TEST(File, NoFollowRefusesLinksAndCreateNewRefusesTakenNames)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "real.txt", "x");
    if (auto refused = testing::create_file_link(prefix.drive_c() / "real.txt", prefix.drive_c() / "link.txt"))
        GTEST_SKIP() << *refused;
    // The helper returns a reason only when it fails, so an empty result means the link was made.
    // This link's target is never created.
    ASSERT_FALSE(testing::create_file_link(prefix.drive_c() / "nowhere.txt", prefix.drive_c() / "dangling.txt"));

    // no_follow refuses a link as the last component, for reading and for writing; without
    // it the link is followed.
    auto read_link = platform::open_for_reading(on_c(prefix, "link.txt"), OpenOptions{.no_follow = true});
    ASSERT_TRUE(read_link.is_error());
    EXPECT_EQ(read_link.error().message(), os_error(ELOOP, kStoppedOnSymlink));
    // Truncate matters most here: had the link been followed, real.txt would have lost its
    // content, which the check after the loop would show.
    for (WriteMode mode : {WriteMode::append, WriteMode::truncate}) {
        auto write_link = platform::open_for_writing(on_c(prefix, "link.txt"), mode, OpenOptions{.no_follow = true});
        ASSERT_TRUE(write_link.is_error());
        EXPECT_EQ(write_link.error().message(), os_error(ELOOP, kStoppedOnSymlink));
    }
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "real.txt"), "x");
    // create_new refuses a name that is taken by a link, dangling or not.
    for (const std::string& taken : {on_c(prefix, "link.txt"), on_c(prefix, "dangling.txt")}) {
        // No no_follow is given: create_new refuses a taken name by itself, even when the link
        // leads nowhere.
        auto created = platform::open_for_writing(taken, WriteMode::create_new);
        ASSERT_TRUE(created.is_error()) << taken;
        EXPECT_EQ(created.error().message(), os_error(EEXIST, kFileExists)) << taken;
    }
    // Following the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(prefix.drive_c() / "nowhere.txt"));
    auto followed = platform::open_for_reading(on_c(prefix, "link.txt"));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(read_all(*followed.value()), "x");
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "real.txt"), "x");
}

// Covers the safe replacement of a configuration file: write beside it, then move the finished
// file over it in one call. Whether the move succeeds or fails, the file object ends up closed.
TEST(File, RenameAndCloseReplacesTheTargetOrKeepsTheOldName)
{
    testing::TestPrefix prefix;
    fs::path dir = prefix.drive_c() / "Cfg";
    fs::create_directories(dir);
    testing::write_file(dir / "config.json", "old");

    auto file = platform::open_for_writing(on_c(prefix, "Cfg\\config.json.tmp"), WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file.value()->append("new").has_value());
    // The file is still open here; rename_and_close does both steps, so no close comes before it.
    ASSERT_TRUE(file.value()->rename_and_close(on_c(prefix, "Cfg\\config.json")).has_value());
    EXPECT_EQ(testing::read_file(dir / "config.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    EXPECT_TRUE(file.value()->append("x").is_error()) << "closed after the rename";

    auto failing = platform::open_for_writing(on_c(prefix, "Cfg\\other.tmp"), WriteMode::truncate);
    ASSERT_TRUE(failing.has_value());
    ASSERT_TRUE(failing.value()->append("kept").has_value());
    auto renamed = failing.value()->rename_and_close(on_c(prefix, "NoSuchFolder\\config.json"));
    ASSERT_TRUE(renamed.is_error());
    EXPECT_EQ(renamed.error().message(), os_error(ENOENT, kPathNotFound));
    // The written data stays under the temporary name after a failed rename, so a caller can still
    // recover it or has to delete it.
    EXPECT_EQ(testing::read_file(dir / "other.tmp"), "kept");
    EXPECT_TRUE(failing.value()->append("x").is_error()) << "closed after a failed rename";
}

#ifndef _WIN32
TEST(File, PermissionsDropSpecialBits)
{
    testing::TestPrefix prefix;
    auto file = platform::open_for_writing(on_c(prefix, "tool"), WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    // 04755 is the set-user-ID bit plus rwxr-xr-x. Only the 0755 part may reach the file.
    ASSERT_TRUE(file.value()->set_permissions(04755).has_value());
    ASSERT_TRUE(file.value()->close().has_value());
    struct stat info { };
    ASSERT_EQ(::stat((prefix.drive_c() / "tool").c_str(), &info), 0);
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison; with
    // 0777 a leftover special bit would go unnoticed.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Every descriptor the file objects hold is closed in child processes.
TEST(File, DescriptorsAreNotInherited)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "r.txt", "r");
    auto reader = platform::open_for_reading(on_c(prefix, "r.txt"));
    auto writer = platform::open_for_writing(on_c(prefix, "w.txt"), WriteMode::append);
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(writer.has_value());

    int checked = 0;
    // Linux lists the open descriptors of the process here as links named by number, each pointing
    // to its file. Both file objects must still be open while the list is read.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        // Other descriptors of the process, and entries whose link cannot be read, are passed
        // over.
        if (error || (target.filename() != "r.txt" && target.filename() != "w.txt"))
            continue;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
        ++checked;
    }
    // Without this count the test would pass even if the loop had found neither file.
    EXPECT_EQ(checked, 2);
}

TEST(File, UnmappedDriveIsRefusedAndNothingIsCreated)
{
    testing::TestPrefix prefix;
    // The test prefix has no drive D:, so the path has no host location and the open fails as if a
    // folder were missing.
    auto written = platform::open_for_writing("D:\\x.txt", WriteMode::truncate);
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().message(), os_error(ENOENT, kPathNotFound));
    EXPECT_TRUE(platform::open_for_reading("Q:\\x.txt").is_error());
    // A write to an unmapped drive must not make up the drive by creating its entry in the prefix.
    EXPECT_FALSE(fs::exists(prefix.root() / "dosdevices" / "d:"));
    EXPECT_FALSE(fs::exists(prefix.root() / "dosdevices" / "q:"));
}
#else
// Windows files have no permission bits: the owner's write bit is the read-only attribute.
TEST(File, PermissionsAreTheReadOnlyAttribute)
{
    testing::TestPrefix prefix;
    auto file = platform::open_for_writing(on_c(prefix, "tool"), WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file.value()->set_permissions(04755).has_value());
    // 04755 contains the owner's write bit (0200), so the file is writable and reads back as 0666.
    // 0444 lacks that bit and reads back unchanged. A failed query gives 0, which matches neither.
    EXPECT_EQ(file.value()->permissions().value_or(0), 0666u);
    ASSERT_TRUE(file.value()->set_permissions(0444).has_value());
    EXPECT_EQ(file.value()->permissions().value_or(0), 0444u);
    ASSERT_TRUE(file.value()->close().has_value());
    // Asks Windows directly, so the result does not rest on permissions() agreeing with
    // set_permissions().
    DWORD attributes = ::GetFileAttributesW((prefix.drive_c() / "tool").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // The attribute is cleared right after this check, because Windows can refuse to delete a
    // read-only file when the temporary folder is removed.
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    ::SetFileAttributesW((prefix.drive_c() / "tool").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(File, DescriptorsAreNotInherited)
{
    GTEST_SKIP() << "Windows hands a handle to a child only when it was opened as inheritable, which the "
                    "file objects never ask for; there is no list of a process's handles to look at";
}

TEST(File, UnmappedDriveIsRefusedAndNothingIsCreated)
{
    GTEST_SKIP() << "Windows maps its drives itself; there is no prefix whose drive list could refuse one";
}
#endif

}  // namespace
}  // namespace velk
