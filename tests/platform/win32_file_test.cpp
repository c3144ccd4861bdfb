// The Win32 file seam on what only Windows has: paths beyond MAX_PATH,
// junctions, the read-only attribute and names found without regard to case by
// the system itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "file_links.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#endif

namespace velk {
namespace {

#ifdef _WIN32
namespace fsys = platform::file_system;

class Win32File : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_root = platform::win32::to_utf8(temp) + "velk-win32-file-" + std::to_string(::GetCurrentProcessId());
        ASSERT_TRUE(fsys::create_directories(m_root).has_value());
    }
    // Removed through the long-path form: the shell's FO_DELETE cannot walk folders beyond
    // MAX_PATH, and under Wine a path it truncated named the current folder instead.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(platform::win32::to_system_path(m_root)), ignored);
    }
    std::string m_root;
};

TEST_F(Win32File, APathLongerThanMaxPathIsWrittenReadAndReplaced)
{
    std::string folder = m_root;
    while (folder.size() < 300)
        folder += "\\a-rather-long-folder-name";
    ASSERT_TRUE(fsys::create_directories(folder).has_value());
    std::string file = folder + "\\settings.json";
    ASSERT_TRUE(fsys::write_file(file, "first").has_value());
    EXPECT_EQ(fsys::read_file(file).value_or(""), "first");
    ASSERT_TRUE(fsys::replace_file(file, "second").has_value());
    EXPECT_EQ(fsys::read_file(file).value_or(""), "second");
    EXPECT_FALSE(fsys::exists(file + ".tmp"));
    EXPECT_TRUE(fsys::available_space(file).has_value());
}

TEST_F(Win32File, AReadOnlyFileIsNotReplacedAndKeepsItsContents)
{
    std::string file = m_root + "\\locked.json";
    ASSERT_TRUE(fsys::write_file(file, "old").has_value());
    ASSERT_TRUE(::SetFileAttributesW(platform::win32::to_system_path(file).c_str(), FILE_ATTRIBUTE_READONLY));
    auto replaced = fsys::replace_file(file, "new");
    ASSERT_TRUE(replaced.is_error());
    EXPECT_NE(replaced.error().message().find("(os error 5)"), std::string::npos) << replaced.error().message();
    EXPECT_EQ(fsys::read_file(file).value_or(""), "old");
    EXPECT_FALSE(fsys::exists(file + ".tmp"));
    ::SetFileAttributesW(platform::win32::to_system_path(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32File, NamesAreFoundWithoutRegardToCase)
{
    ASSERT_TRUE(fsys::write_file(m_root + "\\Install.JSON", "{}").has_value());
    EXPECT_EQ(fsys::read_file(m_root + "\\install.json").value_or(""), "{}");
    EXPECT_TRUE(fsys::is_file(m_root + "\\INSTALL.json"));
}

TEST_F(Win32File, ALinkIsRefusedWhereNoFollowIsAsked)
{
    std::string target = m_root + "\\target.txt";
    std::string link = m_root + "\\link.txt";
    ASSERT_TRUE(fsys::write_file(target, "secret").has_value());
    if (auto refused = testing::create_file_link(platform::win32::to_wide(target), platform::win32::to_wide(link)))
        GTEST_SKIP() << *refused;
    EXPECT_TRUE(platform::open_for_reading(link, {.no_follow = true}).is_error());
    EXPECT_TRUE(platform::open_for_writing(link, platform::WriteMode::truncate, {.no_follow = true}).is_error());
    EXPECT_EQ(fsys::read_file(target).value_or(""), "secret");
    EXPECT_TRUE(platform::open_for_reading(link).has_value());
}
// Windows programs expect of each other that a file being written can be read, and that a
// file being read can still be renamed or deleted; only a second writer is kept out.
TEST_F(Win32File, ShareModesLetReadersInAndKeepASecondWriterOut)
{
    constexpr DWORD kSharingViolation = 32;
    std::string file = m_root + "\\shared.log";
    auto writer = platform::open_for_writing(file, platform::WriteMode::truncate);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    ASSERT_TRUE(writer.value()->append("first").has_value());

    auto reader = platform::open_for_reading(file);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    std::vector<std::uint8_t> bytes(16);
    EXPECT_EQ(reader.value()->read_at(0, bytes).value_or(0), 5u);

    auto second_writer = platform::open_for_writing(file, platform::WriteMode::truncate);
    ASSERT_TRUE(second_writer.is_error());
    EXPECT_EQ(second_writer.error().message(), platform::win32::error_from_code(kSharingViolation).message());
    ASSERT_TRUE(writer.value()->close().has_value());

    // The reader stays open while the file is renamed and deleted.
    auto renamed = fsys::rename(file, file + ".1");
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    EXPECT_EQ(reader.value()->read_at(0, bytes).value_or(0), 5u) << "the reader keeps the file it opened";
    auto removed = fsys::remove_file(file + ".1");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    // Windows removes the name of a file still open once its last handle closes.
    reader.value().reset();
    EXPECT_FALSE(fsys::exists(file + ".1"));
}
#else
TEST(Win32File, OnlyOnWindows)
{
    GTEST_SKIP() << "paths beyond MAX_PATH, read-only attributes and junctions "
                    "are Windows file system notions";
}
#endif

}  // namespace
}  // namespace velk
