// ArchiveDestination: names found as Windows finds them, links never followed, and the
// folders a failed run made removed again.
#include <gtest/gtest.h>

#include <set>

#include "platform/archive_destination.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using platform::ArchiveDestination;
using Kind = platform::DestinationEntry::Kind;

// A destination folder "App" on disk, with its Windows-form path.
class Destination : public ::testing::Test {
protected:
#ifdef _WIN32
    // host() is the folder as this system's file functions reach it; windows() is the same folder
    // as ArchiveDestination is given it and names it in errors. On Windows both are one path,
    // elsewhere C:\App stands for App under the prefix's drive_c.
    fs::path host() const
    {
        return m_dir.path() / "App";
    }
    std::string windows() const
    {
        return host().string();
    }
    testing::TempDir m_dir;
#else
    fs::path host() const
    {
        return m_prefix.drive_c() / "App";
    }
    std::string windows() const
    {
        return "C:\\App";
    }
    testing::TestPrefix m_prefix;
#endif

    // Makes the folder when it is not there, so a test that needs an existing one creates it
    // first. A failure is recorded and gives null, which the caller has to check before using the
    // result.
    std::unique_ptr<ArchiveDestination> open()
    {
        auto made = ArchiveDestination::create(windows());
        EXPECT_TRUE(made.has_value()) << made.error().message();
        return made.has_value() ? made.release_value() : nullptr;
    }

    // Every file and folder below the destination, relative, with forward slashes.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        // The iterator does not descend into linked folders by default, so a link is listed under
        // its own name without what lies behind it.
        for (const auto& item : fs::recursive_directory_iterator(host()))
            names.insert(item.path().lexically_relative(host()).generic_string());
        return names;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    void write_new(ArchiveDestination& destination, std::string_view relative, std::string_view data)
    {
        auto file = destination.create_file(relative, std::nullopt);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        ASSERT_TRUE(file.value()->append(data).has_value());
        ASSERT_TRUE(file.value()->close().has_value());
    }
};

TEST_F(Destination, ExistingNamesAreFoundIgnoringCaseAndReused)
{
    fs::create_directories(host() / "Bin");
    testing::write_file(host() / "Bin" / "Setup.EXE", "old");
    auto destination = open();
    ASSERT_TRUE(destination);
    EXPECT_FALSE(destination->in_folder_made_by_this_run("setup.exe"));

    auto found = destination->status("BIN\\setup.exe");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // BIN\setup.exe must find Bin/Setup.EXE, whose three bytes "old" give the size.
    EXPECT_EQ(found.value().kind, Kind::file);
    EXPECT_EQ(found.value().size, 3u);

    ASSERT_TRUE(destination->prepare_folders("bin\\setup.exe").has_value());
    EXPECT_FALSE(destination->in_folder_made_by_this_run("bin\\setup.exe")) << "the folder was there";
    write_new(*destination, "bin\\setup.exe.tmp", "new");
    ASSERT_TRUE(destination->commit("bin\\setup.exe.tmp", "bin\\setup.exe").has_value());

    // The commit replaces the content but keeps the existing spelling. On a case-sensitive file
    // system, a second "bin" or "setup.exe" beside the old names would show up in this set, as
    // would a leftover temporary file.
    EXPECT_EQ(listing(), (std::set<std::string>{"Bin", "Bin/Setup.EXE"}));
    EXPECT_EQ(testing::read_file(host() / "Bin" / "Setup.EXE"), "new");
}

TEST_F(Destination, LinksAreRefusedAndNeverWrittenThrough)
{
    testing::TempDir outside;
    testing::write_file(outside / "victim.txt", "keep");
    fs::create_directories(host());
    std::error_code error;
    fs::create_directory_symlink(outside.path(), host() / "bin", error);
    // Each further link is tried only while error is clear, because a successful call would reset
    // it and hide an earlier refusal.
    if (!error)
        fs::create_symlink(outside / "victim.txt", host() / "victim.txt", error);
    if (!error)
        fs::create_symlink(outside / "victim.txt", host() / "setup.exe.tmp", error);
    if (error)
        GTEST_SKIP() << "this system does not let the test make links: " << error.message();
    auto destination = open();
    ASSERT_TRUE(destination);

    for (std::string_view relative : {"bin", "victim.txt"}) {
        auto status = destination->status(relative);
        ASSERT_FALSE(status.has_value()) << relative;
        EXPECT_EQ(status.error().message(),
                  "Symbolic link in the destination folder: " + windows() + "\\" + std::string(relative));
        EXPECT_FALSE(destination->open_for_reading(relative).has_value()) << relative;
    }
    auto prepared = destination->prepare_folders("bin\\sub\\setup.exe");
    ASSERT_FALSE(prepared.has_value());
    // The error names the link itself, not the whole path asked for: the walk stops at bin, before
    // sub could be made in the folder it points to.
    EXPECT_EQ(prepared.error().message(), "Symbolic link in the destination folder: " + windows() + "\\bin");

    // A link under a new file's name is replaced by the file; its target stays as it was.
    write_new(*destination, "setup.exe.tmp", "data");
    // symlink_status looks at the name itself, not at its target. Reading "data" back would
    // succeed through a link too, so this check and the one on victim.txt are what prove the link
    // was replaced.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(host() / "setup.exe.tmp")));
    EXPECT_EQ(testing::read_file(host() / "setup.exe.tmp"), "data");
    EXPECT_EQ(testing::read_file(outside / "victim.txt"), "keep");
    EXPECT_EQ(listing(), (std::set<std::string>{"bin", "setup.exe.tmp", "victim.txt"}));
}

TEST_F(Destination, AFailedRunRemovesOnlyWhatItMadeAndNoLongerNeeds)
{
    auto destination = open();
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->in_folder_made_by_this_run("file")) << "the destination itself was made";
    // Made after the destination was opened and not through it, so old counts as someone else's
    // folder and has to survive the cleanup.
    fs::create_directories(host() / "old");

    for (std::string_view file : {"a\\b\\one", "c\\two", "old\\d\\three", "old\\four", "e\\five"}) {
        ASSERT_TRUE(destination->prepare_folders(file).has_value()) << file;
        write_new(*destination, std::string(file) + ".tmp", "x");
    }
    EXPECT_TRUE(destination->in_folder_made_by_this_run("a\\b\\one"));
    EXPECT_FALSE(destination->in_folder_made_by_this_run("old\\four"));
    ASSERT_TRUE(destination->commit("a\\b\\one.tmp", "a\\b\\one").has_value());
    // A file that is not the run's keeps its folder, made or not.
    testing::write_file(host() / "e" / "someone_else", "");

    std::vector<std::string_view> temporary = {"a\\b\\one.tmp", "c\\two.tmp", "old\\d\\three.tmp", "old\\four.tmp",
                                               "e\\five.tmp"};
    // c\two was never committed, so no such file exists; naming it here must still keep its folder
    // c.
    std::vector<std::string_view> kept = {"a\\b\\one", "c\\two"};
    destination->clean_up_failed_run(temporary, kept);

    // The five temporary files are gone. a/b stays for the committed file, c because c\two is
    // listed as kept, and e because of the other file in it. old\d was made by the run and is
    // empty now, so it goes, while old stays.
    EXPECT_EQ(listing(), (std::set<std::string>{"a", "a/b", "a/b/one", "c", "e", "e/someone_else", "old"}));
}

}  // namespace
}  // namespace velk
