/*
 * Checks opening, reading, writing, renaming and closing files named by Windows paths. Most tests
 * act through such a path and then look at the result through the host path under a temporary
 * prefix, so the path mapping and the bytes are checked together. A writer is opened in one of
 * three modes, takes appends, and ends with close or rename_and_close, after which it refuses
 * further use. Failures carry the text of a system error number.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using platform::OpenOptions;
using platform::WriteMode;

// The buffer is 16 bytes larger than the reported size, so content beyond that size would show up
// in the result. A failed read fails the test and gives an empty string instead of stopping.
std::string read_all(const platform::RandomAccessFile& file)
{
    std::vector<std::uint8_t> buffer(file.size() + 16);
    auto count = file.read_at(0, buffer);
    EXPECT_TRUE(count.has_value());
    return std::string(buffer.begin(), buffer.begin() + static_cast<long>(count.value_or(0)));
}

// Gives the expected message for an error number, built by the same Error type that the code under
// test reports with.
std::string os_error(int code)
{
    return Error::from_errno(code).message();
}

TEST(File, WritesAppendsAndReadsAtOffsetsOnWindowsPaths)
{
    testing::TestPrefix prefix;
    fs::create_directories(prefix.drive_c() / "Data");

    auto first = platform::open_for_writing("C:\\Data\\notes.txt", WriteMode::truncate);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(first.value()->append("hello").has_value());
    // The size already counts appended bytes while the file is still open.
    EXPECT_EQ(first.value()->size(), 5u);
    ASSERT_TRUE(first.value()->close().has_value());
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "Data" / "notes.txt"), "hello");

    // Append keeps what is there and counts it in size().
    auto second = platform::open_for_writing("C:\\Data\\notes.txt", WriteMode::append);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second.value()->size(), 5u);
    ASSERT_TRUE(second.value()->append(" world").has_value());
    EXPECT_EQ(second.value()->size(), 11u);
    ASSERT_TRUE(second.value()->sync().has_value());
    ASSERT_TRUE(second.value()->close().has_value());

    // Forward slashes name the same file as the backslashes used for writing.
    auto reader = platform::open_for_reading("C:/Data/notes.txt");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader.value()->size(), 11u);
    EXPECT_EQ(read_all(*reader.value()), "hello world");

    struct Case {
        std::uint64_t offset;
        std::size_t buffer;
        std::string expected;
    };
    // The file has 11 bytes. From offset 6 a 50-byte buffer gets just the 5 that remain, and at
    // offset 11 or 400 the read succeeds with a count of 0: reaching the end is not an error.
    for (const Case& c : std::vector<Case>{{6, 5, "world"}, {6, 50, "world"}, {11, 4, ""}, {400, 4, ""}, {0, 0, ""}}) {
        std::vector<std::uint8_t> buffer(c.buffer);
        auto count = reader.value()->read_at(c.offset, buffer);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(count.value())), c.expected)
            << "offset " << c.offset << " buffer " << c.buffer;
    }

    // Truncate empties an existing file.
    auto third = platform::open_for_writing("C:\\Data\\notes.txt", WriteMode::truncate);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third.value()->size(), 0u);
    ASSERT_TRUE(third.value()->close().has_value());
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "Data" / "notes.txt"), "");
}

TEST(File, FailuresCarryTheSystemText)
{
    testing::TestPrefix prefix;
    fs::create_directories(prefix.drive_c() / "Dir");
    testing::write_file(prefix.drive_c() / "real.txt", "x");
    fs::create_symlink(prefix.drive_c() / "real.txt", prefix.drive_c() / "link.txt");

    auto missing = platform::open_for_reading("C:\\nothing.txt");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), os_error(ENOENT));
    // Fixes the message format once as a literal. The os_error comparisons alone would accept any
    // wording, since both sides come from the same conversion.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // Plain POSIX open accepts a directory for reading, so this refusal at opening time has to
    // come from a further check.
    auto folder = platform::open_for_reading("C:\\Dir");
    ASSERT_TRUE(folder.is_error());
    EXPECT_EQ(folder.error().message(), os_error(EISDIR));

    // Opening for writing creates the file but not a missing parent folder.
    auto no_parent = platform::open_for_writing("C:\\Missing\\x.txt", WriteMode::truncate);
    ASSERT_TRUE(no_parent.is_error());
    EXPECT_EQ(no_parent.error().message(), os_error(ENOENT));

    // no_follow refuses a link as the last component, for reading and for writing; without
    // it the link is followed.
    auto read_link = platform::open_for_reading("C:\\link.txt", OpenOptions{.no_follow = true});
    ASSERT_TRUE(read_link.is_error());
    EXPECT_EQ(read_link.error().message(), os_error(ELOOP));
    auto write_link = platform::open_for_writing("C:\\link.txt", WriteMode::append, OpenOptions{.no_follow = true});
    ASSERT_TRUE(write_link.is_error());
    EXPECT_EQ(write_link.error().message(), os_error(ELOOP));
    // create_new refuses a name that is taken, by a file or by a link (dangling or not).
    fs::create_symlink(prefix.drive_c() / "nowhere.txt", prefix.drive_c() / "dangling.txt");
    for (const char* taken : {"C:\\real.txt", "C:\\link.txt", "C:\\dangling.txt"}) {
        auto created = platform::open_for_writing(taken, WriteMode::create_new);
        ASSERT_TRUE(created.is_error()) << taken;
        EXPECT_EQ(created.error().message(), os_error(EEXIST)) << taken;
    }
    // A creation that followed the dangling link would have made this file.
    EXPECT_FALSE(fs::exists(prefix.drive_c() / "nowhere.txt"));
    auto followed = platform::open_for_reading("C:\\link.txt");
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(read_all(*followed.value()), "x");
    // The refused append and create_new calls must leave the link's target as it was.
    EXPECT_EQ(testing::read_file(prefix.drive_c() / "real.txt"), "x");

    // A closed file refuses every further call.
    auto file = platform::open_for_writing("C:\\Dir\\a.txt", WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file.value()->close().has_value());
    EXPECT_TRUE(file.value()->append("late").is_error());
    EXPECT_TRUE(file.value()->sync().is_error());
    EXPECT_TRUE(file.value()->close().is_error());
    // On a closed file the rename part must not happen either, so b.txt may not appear.
    EXPECT_TRUE(file.value()->rename_and_close("C:\\Dir\\b.txt").is_error());
    EXPECT_FALSE(fs::exists(prefix.drive_c() / "Dir" / "b.txt"));
}

TEST(File, RenameAndCloseReplacesTheTargetOrKeepsTheOldName)
{
    testing::TestPrefix prefix;
    fs::path dir = prefix.drive_c() / "Cfg";
    fs::create_directories(dir);
    testing::write_file(dir / "config.json", "old");

    auto file = platform::open_for_writing("C:\\Cfg\\config.json.tmp", WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file.value()->append("new").has_value());
    ASSERT_TRUE(file.value()->rename_and_close("C:\\Cfg\\config.json").has_value());
    EXPECT_EQ(testing::read_file(dir / "config.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    EXPECT_TRUE(file.value()->append("x").is_error()) << "closed after the rename";

    // The target folder does not exist, so the rename fails. The data stays under the old name,
    // but the file is closed all the same: a caller who wants to try again has to open it anew.
    auto failing = platform::open_for_writing("C:\\Cfg\\other.tmp", WriteMode::truncate);
    ASSERT_TRUE(failing.has_value());
    ASSERT_TRUE(failing.value()->append("kept").has_value());
    auto renamed = failing.value()->rename_and_close("C:\\NoSuchFolder\\config.json");
    ASSERT_TRUE(renamed.is_error());
    EXPECT_EQ(renamed.error().message(), os_error(ENOENT));
    EXPECT_EQ(testing::read_file(dir / "other.tmp"), "kept");
    EXPECT_TRUE(failing.value()->append("x").is_error()) << "closed after a failed rename";
}

TEST(File, PermissionsDropSpecialBits)
{
    testing::TestPrefix prefix;
    auto file = platform::open_for_writing("C:\\tool", WriteMode::truncate);
    ASSERT_TRUE(file.has_value());
    // 04755 is the set-user-ID bit plus 0755; only the ordinary permission bits may reach the
    // file.
    ASSERT_TRUE(file.value()->set_permissions(04755).has_value());
    ASSERT_TRUE(file.value()->close().has_value());
    struct stat info { };
    ASSERT_EQ(::stat((prefix.drive_c() / "tool").c_str(), &info), 0);
    // The mask 07777 keeps the special bits in the comparison, so a set-user-ID bit left on would
    // show as 04755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Every descriptor the file objects hold is closed in child processes.
TEST(File, DescriptorsAreNotInherited)
{
    testing::TestPrefix prefix;
    testing::write_file(prefix.drive_c() / "r.txt", "r");
    auto reader = platform::open_for_reading("C:\\r.txt");
    auto writer = platform::open_for_writing("C:\\w.txt", WriteMode::append);
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(writer.has_value());

    int checked = 0;
    // On Linux this folder has one link for each open descriptor, named by its number and pointing
    // to the open file.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        // Descriptors that cannot be resolved, or that belong to other files of the test process,
        // are skipped.
        if (error || (target.filename() != "r.txt" && target.filename() != "w.txt"))
            continue;
        int fd = std::stoi(entry.path().filename().string());
        // FD_CLOEXEC makes the system close the descriptor when a child process starts another
        // program.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
        ++checked;
    }
    // Without this count the test would also pass if the loop had matched no descriptor; one
    // reader and one writer are open.
    EXPECT_EQ(checked, 2);
}

TEST(File, UnmappedDriveIsRefusedAndNothingIsCreated)
{
    testing::TestPrefix prefix;
    // The prefix has no mapping for D:, so the open fails with ENOENT.
    auto written = platform::open_for_writing("D:\\x.txt", WriteMode::truncate);
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().message(), os_error(ENOENT));
    EXPECT_TRUE(platform::open_for_reading("Q:\\x.txt").is_error());
    // Drive mappings are entries in dosdevices. A refused open must not add one, neither for the
    // write to D: nor for the read from Q:.
    EXPECT_FALSE(fs::exists(prefix.root() / "dosdevices" / "d:"));
    EXPECT_FALSE(fs::exists(prefix.root() / "dosdevices" / "q:"));
}

}  // namespace
}  // namespace velk
