// extract_archive: unpacking a package into its destination with progress, the installer it
// finds, repeated runs over earlier results, and archives that must not be written at all.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include <functional>
#include <map>
#include <numeric>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "file_links.h"
#include "fixture_content.h"
#include "os_error_text.h"
#include "service/file/file_service.h"
#include "test_support.h"
#include "zip_builder.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;
using service::file_service::extract_archive;

// Records the progress calls as they arrive. ids and percentages grow together in mark_extracting,
// so index i of both belongs to the same call. The vectors have no lock, so the recorder depends
// on updates not being sent from two threads at once.
class RecordingUpdates final : public service::file_service::ItemUpdates {
public:
    void mark_preparing(std::int32_t) override { other.push_back("preparing"); }
    void mark_downloading(std::int32_t, std::optional<std::uint32_t>) override { other.push_back("downloading"); }
    void mark_extracting(std::int32_t id, std::uint32_t percentage) override
    {
        ids.push_back(id);
        percentages.push_back(percentage);
    }
    void mark_installing(std::int32_t) override { other.push_back("installing"); }
    void mark_installed(std::int32_t) override { other.push_back("installed"); }

    std::vector<std::int32_t> ids;
    std::vector<std::uint32_t> percentages;
    // Holds every status other than extracting. It is kept apart so a test can require that
    // extraction sends none of them.
    std::vector<std::string> other;
};

class ExtractArchive : public ::testing::Test {
protected:
    fs::path package_dir() const { return m_prefix.drive_c() / "pkg"; }
    fs::path destination() const { return package_dir() / "App"; }
    std::string archive_path() const { return "C:\\pkg\\app.zip"; }
    std::string destination_path() const { return "C:\\pkg\\App"; }

    void write_archive(const std::string& bytes) { write_file(package_dir() / "app.zip", bytes); }

    Result<std::string> extract(RecordingUpdates& updates)
    {
        // The fixed id 7 is what FirstExeInArchiveOrderIsTheInstaller expects to find in every
        // recorded update.
        return extract_archive(archive_path(), destination_path(), 7, updates);
    }

    // Every file and folder below root, as paths relative to it.
    static std::set<std::string> listing(const fs::path& root)
    {
        std::set<std::string> names;
        if (!fs::exists(root))
            return names;
        for (const auto& item : fs::recursive_directory_iterator(root))
            names.insert(fs::relative(item.path(), root).generic_string());
        return names;
    }

    TestPrefix m_prefix;
};

// Makes link a symbolic link to a folder; nullopt on success, else why none could be made.
std::optional<std::string> create_folder_link(const fs::path& target, const fs::path& link)
{
#ifdef _WIN32
    // libstdc++ for Windows makes no links itself.
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        fs::is_symlink(fs::symlink_status(link)))
        return std::nullopt;
    fs::remove(link);
    return "CreateSymbolicLinkW made no folder link (Wine makes none; Windows needs developer mode or the right)";
#else
    fs::create_directory_symlink(target, link);
    return std::nullopt;
#endif
}

#ifdef _WIN32
// Removes a folder of the test's own and everything in it, given in the long form.
void remove_tree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}
#endif

// The percentages a one-by-one extraction sends: each written entry counts in blocks of
// 8192 bytes, reported_bytes[i] of entry i (all of it unless it failed part way).
std::vector<std::uint32_t> serial_percentages(const std::vector<std::uint64_t>& sizes,
                                              const std::vector<std::uint64_t>& reported_bytes)
{
    // The uint64 start value makes accumulate add in 64 bits. The total covers every entry,
    // including those never reached, so a run that fails part way ends below 100.
    std::uint64_t total = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
    std::uint64_t written = 0;
    std::uint32_t last = 0;
    std::vector<std::uint32_t> sent;
    for (std::uint64_t bytes : reported_bytes) {
        // An empty entry never enters this loop, so it sends nothing. That also keeps the division
        // below from running when every size is zero.
        for (std::uint64_t done = 0; done < bytes; done += 8192) {
            // The last block of an entry may be short, and a block never spans two entries. Sizes
            // 10000 and 6384 give blocks of 8192, 1808 and 6384 bytes.
            written += std::min<std::uint64_t>(8192, bytes - done);
            // Integer division rounds down. With that total of 16384, the running sums 8192, 10000
            // and 16384 become 50, 61 and 100.
            auto percentage = static_cast<std::uint32_t>(written * 100 / total);
            // A value is sent only when it changes. Because last starts at 0, a leading 0 percent
            // is never sent either, so many tiny entries may share one update.
            if (percentage != last)
                sent.push_back(last = percentage);
        }
    }
    return sent;
}

TEST_F(ExtractArchive, ALargeEntryBesideManySmallOnesKeepsArchiveOrder)
{
    // The large entry is decoded by streaming; the small ones finish long before it on the
    // other workers, yet every percentage comes in archive order.
    ZipBuilder builder;
    std::vector<std::uint64_t> sizes;
    std::map<std::string, std::string> expected;
    // The size and the expected copy must be taken before data is moved into the builder. Keeping
    // all three steps together also keeps sizes in archive order, which serial_percentages relies
    // on.
    auto add = [&](const std::string& name, std::string data, std::uint16_t method) {
        sizes.push_back(data.size());
        expected[name] = data;
        builder.file(name, std::move(data), method);
    };
    // Method 8 is Zip's deflate and 0 is stored, so the loop below, which alternates them, mixes
    // both kinds among the small entries.
    add("first.txt", zip_fixtures::text(30000, 1), 8);
    add("big/setup.exe", zip_fixtures::binary(9 * 1024 * 1024 + 123, 2), 8);
    for (int i = 0; i < 300; ++i)
        add("small/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", zip_fixtures::text(500 + i * 37, i),
            i % 2 ? 8 : 0);
    write_archive(builder.build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    // The destination is joined with a backslash while the entry's own slash stays as the archive
    // has it, hence the mixed separators.
    EXPECT_EQ(result.value(), "C:\\pkg\\App\\big/setup.exe");
    // Passing sizes twice says that every entry was reported in full. Comparing the whole vector
    // checks the order and the absence of repeats, not just the final 100.
    EXPECT_EQ(updates.percentages, serial_percentages(sizes, sizes));
    for (const auto& [name, data] : expected)
        ASSERT_EQ(read_file(destination() / name), data) << name;
    // That is 302 files and 9 folders, 311 names in all. A leftover temporary file would raise the
    // count.
    EXPECT_EQ(listing(destination()).size(), expected.size() + 1 + 1 + 7);  // files, big, small, small/0..6
}

TEST_F(ExtractArchive, AFailureLeavesWhatAOneByOneExtractionLeaves)
{
    // Entries after the damaged one may already be written (under their temporary names) by
    // other workers when it fails: none of them may reach its final name, no temporary file
    // and no folder made only for them may stay, and the percentages are those sent up to
    // the failure.
    constexpr std::uint64_t kChunk = 256 * 1024;
    struct Case {
        const char* label;
        // The two sizes fall on either side of kChunk, 262144 bytes. 3145828 bytes hold 12 whole
        // chunks, so 3145728 bytes are reported before the failure; 50000 bytes hold none, so that
        // entry adds nothing to the progress.
        std::size_t damaged_size;
        std::size_t small_before;  // intact entries before the damaged one
    } cases[] = {
        {"a large damaged entry first", 3 * 1024 * 1024 + 100, 0},
        {"a damaged entry after others", 50000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without a fresh folder, files kept from the previous case would appear in the listing
        // and break the comparison with kept.
        fs::remove_all(destination());
        ZipBuilder builder;
        std::vector<std::uint64_t> sizes;
        std::vector<std::uint64_t> reported;
        std::set<std::string> kept;
        // These entries are intact and come before the failure, so they must survive it under
        // their final names. Each is smaller than 8192 bytes and counts as a single block.
        for (std::size_t i = 0; i < c.small_before; ++i) {
            std::string name = "early/f" + std::to_string(i) + ".txt";
            builder.file(name, zip_fixtures::text(700 + i, static_cast<std::uint32_t>(i)), 8);
            sizes.push_back(700 + i);
            reported.push_back(700 + i);
            kept.insert(name);
        }
        // listing returns folders as well as files, so the parent folder needs its own entry, but
        // only when some file caused it to be made.
        if (c.small_before > 0)
            kept.insert("early");
        // The given crc32 replaces the real one, so the data decodes normally and the mismatch
        // only shows once all of it has been read.
        builder.add({.name = "setup.exe", .data = zip_fixtures::binary(c.damaged_size, 9), .method = 8, .crc32 = 1234});
        // The full size goes into the total although only part of it is reported. In the second
        // case the total is 28780 + 50000 + 60000 = 138780, and progress stops at 28780 bytes,
        // which is 20 percent.
        sizes.push_back(c.damaged_size);
        // Whole write blocks reach the file before the checksum is found wrong at the end.
        reported.push_back(c.damaged_size - c.damaged_size % kChunk);
        // Each later entry has a folder to itself, so any folder left behind by another worker
        // shows up in the listing. Their sizes count in the total, but nothing is added to
        // reported because they come after the failure.
        for (int i = 0; i < 200; ++i) {
            builder.file("later" + std::to_string(i) + "/f.txt", zip_fixtures::text(300, i), i % 2 ? 8 : 0);
            sizes.push_back(300);
        }
        write_archive(builder.build());
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), "invalid Zip archive: Invalid checksum in entry \"setup.exe\"");
        // An exact match covers three things together: early files stay, setup.exe is absent under
        // either name, and no later folder remains.
        EXPECT_EQ(listing(destination()), kept);
        EXPECT_EQ(updates.percentages, serial_percentages(sizes, reported));
    }
}

TEST_F(ExtractArchive, OnlyFoldersFindsNoInstaller)
{
    write_archive(ZipBuilder().folder("data/").folder("data/sub/").build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "No exe file found in archive: C:\\pkg\\app.zip");
    // This check is needed beside the next one, because listing would also be empty if the
    // destination had never been made.
    EXPECT_TRUE(fs::is_directory(destination()));
    EXPECT_TRUE(listing(destination()).empty()) << "folder entries create no folders";
    EXPECT_TRUE(updates.percentages.empty());
}

TEST_F(ExtractArchive, FirstExeInArchiveOrderIsTheInstaller)
{
    // The installer is chosen by position among names ending in .exe in any letter case, so
    // setup.EXE wins over the later tools/other.exe. The first entry uses a backslash and must
    // still end up in a data folder.
    write_archive(ZipBuilder()
                      .file("data\\readme.txt", "read me")
                      .file("setup.EXE", "MZ installer", 8)
                      .file("tools/other.exe", "MZ other")
                      .build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result.value(), "C:\\pkg\\App\\setup.EXE");
    EXPECT_EQ(read_file(destination() / "data" / "readme.txt"), "read me");
    EXPECT_EQ(read_file(destination() / "setup.EXE"), "MZ installer");
    EXPECT_EQ(read_file(destination() / "tools" / "other.exe"), "MZ other");
    // The expected vector is built with the recorded length, so this checks that each id is 7
    // without fixing how many updates there are.
    EXPECT_EQ(updates.ids, std::vector<std::int32_t>(updates.ids.size(), 7));
    // The entries hold 7, 12 and 8 bytes, so the running sums over 27 give 25, 70 and 100.
    EXPECT_EQ(updates.percentages.back(), 100u);
    EXPECT_TRUE(updates.other.empty());
}

TEST_F(ExtractArchive, FolderPartCreatesTheFolderAndCountsForTheInstaller)
{
    // There is no folder entry for bin, so the folder can only come from the file's own name. The
    // text file in front shows that entries which are not .exe are passed over in the search for
    // the installer.
    write_archive(ZipBuilder().file("readme.txt", "text").file("bin/tool.exe", "MZ tool").build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result.value(), "C:\\pkg\\App\\bin/tool.exe");
    EXPECT_TRUE(fs::is_directory(destination() / "bin"));
    EXPECT_EQ(read_file(destination() / "bin" / "tool.exe"), "MZ tool");
}

TEST_F(ExtractArchive, SecondRunWritesOnlyWhatDiffersAndReportsSkippedSizes)
{
    write_archive(ZipBuilder()
                      .file("a.txt", std::string(1000, 'a'))
                      .file("b.txt", std::string(2000, 'b'), 8)
                      .file("setup.exe", std::string(7000, 's'))
                      .build());
    RecordingUpdates first;
    auto installer = extract(first);
    ASSERT_TRUE(installer) << installer.error().message();

    // Each file is written under a temporary name and renamed, so a new file identity (an
    // inode, a Windows file index) shows a write.
    auto inode = [&](const char* name) -> std::uint64_t {
#ifdef _WIN32
        HANDLE file = ::CreateFileW((destination() / name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        ::GetFileInformationByHandle(file, &info);
        ::CloseHandle(file);
        return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
        struct stat info { };
        ::stat((destination() / name).c_str(), &info);
        return info.st_ino;
#endif
    };
    std::uint64_t kept = inode("setup.exe");
    auto before = listing(destination());
    // A file that is not what the archive holds is written again, whatever made it: a
    // zero-length leftover, or an older package's file of the same size.
    write_file(destination() / "a.txt", "");
    write_file(destination() / "b.txt", std::string(1999, 'b') + "X");
    RecordingUpdates second;
    auto again = extract(second);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again.value(), installer.value());
    EXPECT_EQ(read_file(destination() / "a.txt"), std::string(1000, 'a'));
    EXPECT_EQ(read_file(destination() / "b.txt"), std::string(2000, 'b'));
    EXPECT_EQ(inode("setup.exe"), kept) << "a complete file is not written again";
    EXPECT_EQ(listing(destination()), before);
    EXPECT_EQ(second.percentages, (std::vector<std::uint32_t>{10, 30, 100}));
}

// More folders than the extraction keeps open, visited twice in turn, so folders are let go
// and opened again between their files; once in a fresh destination, once rewriting files in
// folders that are already there.
TEST_F(ExtractArchive, MoreFoldersThanStayOpen)
{
    constexpr int kFolders = 80;
    ZipBuilder builder;
    // A package without an .exe ends in an error, so one is needed even though this test is about
    // the folders.
    builder.file("setup.exe", "MZ");
    std::set<std::string> expected{"setup.exe"};
    // The pass must be the outer loop: dir0 to dir79 each get a.txt before any of them gets b.txt.
    // With the loops swapped, each folder would be finished in one visit and never opened a second
    // time.
    for (const char* pass : {"a", "b"}) {
        for (int folder = 0; folder < kFolders; ++folder) {
            std::string name = "dir" + std::to_string(folder) + "/" + pass + ".txt";
            // The contents repeat the path, so a file written into the wrong folder is noticed by
            // what it holds.
            builder.file(name, name + " contents", folder % 2 == 0 ? 8 : 0);
            // Both passes insert the same folder name and the set keeps one, giving 1 + 80 + 160 =
            // 241 expected names.
            expected.insert("dir" + std::to_string(folder));
            expected.insert(name);
        }
    }
    write_archive(builder.build());
    auto check_files = [&] {
        for (int folder = 0; folder < kFolders; ++folder)
            for (const char* pass : {"a", "b"}) {
                std::string name = "dir" + std::to_string(folder) + "/" + pass + ".txt";
                EXPECT_EQ(read_file(destination() / name), name + " contents");
            }
        EXPECT_EQ(listing(destination()), expected) << "no temporary file stays";
    };

    RecordingUpdates first;
    auto installer = extract(first);
    ASSERT_TRUE(installer) << installer.error().message();
    check_files();

    // Only b.txt is changed, so in every folder the second run meets one file that is already
    // right and one that must be replaced.
    for (int folder = 0; folder < kFolders; ++folder)
        write_file(destination() / ("dir" + std::to_string(folder)) / "b.txt", "changed");
    RecordingUpdates second;
    auto again = extract(second);
    ASSERT_TRUE(again) << again.error().message();
    check_files();
}

TEST_F(ExtractArchive, HalfWrittenTemporaryFileIsRewritten)
{
    std::string contents = "MZ" + std::string(3000, 'x');
    write_archive(ZipBuilder().file("setup.exe", contents, 8).build());
    // The leftover is longer than the 3002 bytes of the real file. If it were written over without
    // being cut or replaced, question marks would remain after the proper contents.
    write_file(destination() / "setup.exe.unzip_temp", std::string(10000, '?'));
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(destination() / "setup.exe"), contents);
    EXPECT_FALSE(fs::exists(destination() / "setup.exe.unzip_temp"));
}

TEST_F(ExtractArchive, FinalFileAppearsOnlyWhenItsDataIsCompleteAndNoTemporaryFileStays)
{
    // The second entry's checksum is wrong: the failure comes at the end of its data, before
    // the rename.
    ZipEntrySpec damaged{.name = "setup.exe", .data = std::string(50000, 'd'), .method = 8, .crc32 = 1234};
    // The order matters: readme.txt finishes before the failure and must stay, setup.exe fails,
    // and data/later.txt supplies the name of the stale temporary file planted below.
    write_archive(ZipBuilder().file("readme.txt", "fine").add(damaged).file("data/later.txt", "later").build());
    // Left by an interrupted earlier run, for an entry this run never reaches.
    write_file(destination() / "data" / "later.txt.unzip_temp", "half");
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "invalid Zip archive: Invalid checksum in entry \"setup.exe\"");
    EXPECT_EQ(read_file(destination() / "readme.txt"), "fine");
    EXPECT_FALSE(fs::exists(destination() / "setup.exe"));
    EXPECT_FALSE(fs::exists(destination() / "setup.exe.unzip_temp")) << "a failed entry leaves no temporary file";
    // Temporary files belonging to the archive's entries are cleared even when the run fails
    // before reaching those entries.
    EXPECT_FALSE(fs::exists(destination() / "data" / "later.txt.unzip_temp"));

    // Mended, the next run finishes.
    write_archive(ZipBuilder().file("readme.txt", "fine").file("setup.exe", std::string(50000, 'd'), 8).build());
    // The retry starts from what the failed run left, with readme.txt already complete and no
    // setup.exe under either name.
    RecordingUpdates retry;
    ASSERT_TRUE(extract(retry));
    EXPECT_EQ(read_file(destination() / "setup.exe"), std::string(50000, 'd'));
}

TEST_F(ExtractArchive, DestinationFolderOrFile)
{
    write_archive(ZipBuilder().file("setup.exe", "MZ").build());
    // This file is not in the archive. Extraction adds to an existing folder and must not empty it
    // first.
    write_file(destination() / "kept.txt", "kept");
    RecordingUpdates updates;
    ASSERT_TRUE(extract(updates));
    EXPECT_EQ(read_file(destination() / "kept.txt"), "kept");

    fs::remove_all(destination());
    // The destination path now names a regular file, so the folder cannot be made. No entry is
    // involved yet, and SystemErrorsNameTheEntry covers the errors that do carry an entry's name.
    write_file(destination(), "a file where the folder should be");
    auto result = extract(updates);
    ASSERT_TRUE(result.is_error());
    // The system's own text for it, e.g. "Not a directory (os error 20)".
    EXPECT_TRUE(std::regex_match(result.error().message(), std::regex(".+ \\(os error [0-9]+\\)")))
        << result.error().message();
}

TEST_F(ExtractArchive, OneUpdateForAnEmptyAndA200ByteFile)
{
    write_archive(ZipBuilder().file("empty.txt", "").file("setup.exe", std::string(200, 'x')).build());
    RecordingUpdates updates;
    ASSERT_TRUE(extract(updates));
    // The empty file has no block to report, and the 200 bytes form one short block that goes
    // straight to 100.
    EXPECT_EQ(updates.percentages, std::vector<std::uint32_t>{100});
}

TEST_F(ExtractArchive, EveryPercentageOnceForLargeEntries)
{
    // 100 blocks of 8192 bytes: one update per block.
    write_archive(ZipBuilder().file("setup.exe", zip_fixtures::binary(100 * 8192, 3), 8).build());
    RecordingUpdates updates;
    ASSERT_TRUE(extract(updates));
    std::vector<std::uint32_t> expected(100);
    // Block k brings the sum to k * 8192 of 819200 bytes, which is exactly k percent, so the list
    // is 1 to 100 with no gaps or repeats.
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(updates.percentages, expected);
}

TEST_F(ExtractArchive, ArchiveOfEmptyFilesSendsNoPercentage)
{
    write_archive(ZipBuilder().file("a.txt", "").file("setup.exe", "").build());
    // The first run creates the files and the second finds them in place. Both have a total of
    // zero bytes, so neither may send a percentage, and an empty setup.exe still counts as the
    // installer.
    for (int run = 0; run < 2; ++run) {
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result.value(), "C:\\pkg\\App\\setup.exe");
        EXPECT_TRUE(updates.percentages.empty()) << "run " << run;
    }
}

TEST_F(ExtractArchive, HostileNamesAreRefusedBeforeAnythingIsWritten)
{
    fs::path outside = m_prefix.drive_c();
    // The names cover parent steps with either separator, rooted paths, and a drive letter with
    // and without a separator. bin/../../evil.exe climbs one level more than it descends; a name
    // whose dots stay inside, such as bin/../setup.exe, is accepted in
    // LinksInTheDestinationAreNeverWrittenThrough.
    for (std::string name : {"../evil.exe", "..\\evil.exe", "bin/../../evil.exe", "/tmp/evil.exe", "\\evil.exe",
                             "C:\\evil.exe", "c:evil.exe"}) {
        SCOPED_TRACE(name);
        fs::remove_all(destination());
        // The refused name sits between two ordinary ones, so setup.exe would already be on disk
        // if names were checked only as each entry is written.
        write_archive(ZipBuilder().file("setup.exe", "MZ").file(name, "evil").file("later.txt", "later").build());
        // Taken after the archive is written and the destination removed, so app.zip is in both
        // listings and the destination in neither until the run makes it.
        auto before = listing(outside);
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), "invalid Zip archive: unsafe entry name \"" + name + "\"");
        auto after = listing(outside);
        // Only the folder's own name is erased. A file inside it would be listed as pkg/App/name
        // and would still fail the comparison.
        after.erase("pkg/App");  // the destination folder itself is made before the entries are read
        EXPECT_EQ(after, before);
        EXPECT_TRUE(updates.percentages.empty());
        // /tmp lies outside the listed tree, so this target has to be checked directly.
        EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
    }
}

TEST_F(ExtractArchive, DamagedArchivesGiveErrors)
{
    std::string good = ZipBuilder().file("setup.exe", zip_fixtures::text(20000, 4), 8).build();

    write_archive(good.substr(0, good.size() / 2));
    RecordingUpdates updates;
    auto truncated = extract(updates);
    ASSERT_TRUE(truncated.is_error());
    EXPECT_EQ(truncated.error().message(), "invalid Zip archive: Could not find central directory end");
    // The kinds are what the package recovery decides by: damage is downloaded again, a
    // refusal of how the archive was made is kept.
    EXPECT_EQ(truncated.error().kind(), ErrorKind::damaged);
    EXPECT_FALSE(fs::exists(destination())) << "nothing is made for an unreadable archive";

    std::string flipped = good;
    flipped[200] = static_cast<char>(flipped[200] ^ 0x20);
    write_archive(flipped);
    auto corrupt = extract(updates);
    ASSERT_TRUE(corrupt.is_error());
    EXPECT_EQ(corrupt.error().message().rfind("invalid Zip archive: ", 0), 0u) << corrupt.error().message();
    EXPECT_EQ(corrupt.error().kind(), ErrorKind::damaged);
    EXPECT_FALSE(fs::exists(destination() / "setup.exe"));

    write_archive(ZipBuilder().build());
    auto empty = extract(updates);
    ASSERT_TRUE(empty.is_error());
    EXPECT_EQ(empty.error().message(), "Zip file is empty: C:\\pkg\\app.zip");
    EXPECT_EQ(empty.error().kind(), ErrorKind::damaged);

    fs::remove(package_dir() / "app.zip");
    auto missing = extract(updates);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message(), os_error_text("No such file or directory (os error 2)", 2));
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);

    write_archive(ZipBuilder().file("setup.exe", "MZ").add({.name = "secret.txt", .data = "x", .flags = 1}).build());
    auto encrypted = extract(updates);
    ASSERT_TRUE(encrypted.is_error());
    EXPECT_EQ(encrypted.error().message(), "unsupported Zip archive: Password required to decrypt file");
    EXPECT_EQ(encrypted.error().kind(), ErrorKind::unsupported);
    EXPECT_FALSE(fs::exists(destination() / "setup.exe")) << "refused in the first pass";
}

TEST_F(ExtractArchive, UnixModesRestoredWithoutSpecialBits)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files carry no Unix permission modes; the entries' modes are ignored there";
#else
    // Run under two umasks: a mode that equals what creation gives under one of them is a
    // mode that must be set under the other.
    for (mode_t run_mask : {mode_t{022}, mode_t{077}}) {
        mode_t previous = ::umask(run_mask);
        fs::remove_all(destination());
        write_archive(ZipBuilder()
                          .add({.name = "setup.exe", .data = "#!/bin/sh\n", .unix_mode = 0104755})
                          .add({.name = "private.txt", .data = "p", .unix_mode = 0100640})
                          .add({.name = "shared.txt", .data = "p", .unix_mode = 0100644})
                          .add({.name = "open.txt", .data = "p", .unix_mode = 0100600})
                          .add({.name = "plain.txt", .data = "p"})
                          .build());
        RecordingUpdates updates;
        bool extracted = extract(updates).has_value();
        ::umask(previous);
        ASSERT_TRUE(extracted);
        auto mode = [&](const char* name) {
            struct stat info { };
            ::stat((destination() / name).c_str(), &info);
            return info.st_mode & 07777;
        };
        EXPECT_EQ(mode("setup.exe"), 0755u);
        EXPECT_EQ(mode("private.txt"), 0640u);
        EXPECT_EQ(mode("shared.txt"), 0644u) << "umask " << run_mask;
        EXPECT_EQ(mode("open.txt"), 0600u) << "umask " << run_mask;
        EXPECT_EQ(mode("plain.txt"), 0666u & ~run_mask);
    }
#endif
}

// A folder with a default ACL decides the mode of the files made in it, whatever the umask:
// an entry's mode that equals 0666 less the umask must still be set there.
TEST_F(ExtractArchive, UnixModesRestoredUnderAFolderDefaultAcl)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files carry no Unix permission modes and no POSIX default ACL";
#else
    // The kernel's ACL attribute: a version word, then {tag, permissions, id} per entry.
    struct AclEntry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    struct {
        std::uint32_t version = 2;
        AclEntry entries[3] = {{0x01, 6, ~0u}, {0x04, 7, ~0u}, {0x20, 4, ~0u}};  // user rw, group rwx, other r
    } acl;
    fs::create_directories(destination());
    if (::setxattr(destination().c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "this file system takes no default ACL (errno " << errno << ")";
    mode_t previous = ::umask(022);
    write_archive(ZipBuilder()
                      .file("setup.exe", "MZ")
                      .add({.name = "shared.txt", .data = "p", .unix_mode = 0100644})
                      .add({.name = "plain.txt", .data = "p"})
                      .build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ::umask(previous);
    ASSERT_TRUE(result) << result.error().message();
    auto mode = [&](const char* name) {
        struct stat info { };
        ::stat((destination() / name).c_str(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode("shared.txt"), 0644u);
    EXPECT_EQ(mode("plain.txt"), 0664u) << "a file without a mode keeps what the folder gives";
#endif
}

TEST_F(ExtractArchive, ToolMadeArchiveWithASymbolicLink)
{
    // bsdtar lists the link latest.exe before setup.exe; links are never written.
    write_archive(read_file(zip_fixtures::directory() / "bsdtar_descriptors.zip"));
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result.value(), "C:\\pkg\\App\\setup.exe");
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "latest.exe")));
    EXPECT_EQ(read_file(destination() / "docs" / "readme.txt"), zip_fixtures::tree().at("docs/readme.txt").value());
#ifndef _WIN32
    struct stat info { };
    ::stat((destination() / "setup.exe").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
#endif
}

TEST_F(ExtractArchive, LinksInTheDestinationAreNeverWrittenThrough)
{
    fs::path outside = m_prefix.root() / "outside";
    // Each plant answers why it could not make its link (nullopt when it did).
    using Plant = std::function<std::optional<std::string>()>;
    struct Case {
        const char* label;
        std::string entry;
        Plant plant;
        std::string error;  // empty: the extraction succeeds
    } cases[] = {
        {"temporary name is a symbolic link", "setup.exe",
         [&] { return create_file_link(outside / "victim.txt", destination() / "setup.exe.unzip_temp"); }, ""},
        {"temporary name is a hard link", "setup.exe",
         [&]() -> std::optional<std::string> {
             fs::create_hard_link(outside / "victim.txt", destination() / "setup.exe.unzip_temp");
             return std::nullopt;
         },
         ""},
        {"folder is a symbolic link", "bin/setup.exe",
         [&] { return create_folder_link(outside, destination() / "bin"); },
         "Cannot extract \"bin/setup.exe\": Symbolic link in the destination folder: C:\\pkg\\App\\bin"},
        {"deeper folder is a symbolic link", "bin/sub/setup.exe",
         [&] {
             fs::create_directories(destination() / "bin");
             return create_folder_link(outside, destination() / "bin" / "sub");
         },
         "Cannot extract \"bin/sub/setup.exe\": Symbolic link in the destination folder: C:\\pkg\\App\\bin\\sub"},
        {"final name is a symbolic link", "victim.txt",
         [&] { return create_file_link(outside / "victim.txt", destination() / "victim.txt"); },
         "Cannot extract \"victim.txt\": Symbolic link in the destination folder: C:\\pkg\\App\\victim.txt"},
        {"\"..\" after a linked folder", "bin/../setup.exe",
         [&] { return create_folder_link(outside / "deeper", destination() / "bin"); }, ""},
    };
    std::vector<std::string> not_planted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destination());
        fs::remove_all(outside);
        fs::create_directories(destination());
        fs::create_directories(outside / "deeper");
        write_file(outside / "victim.txt", "outside");
        if (std::optional<std::string> why = c.plant()) {
            not_planted.push_back(std::string(c.label) + ": " + *why);
            continue;
        }
        write_archive(ZipBuilder().file(c.entry, "MZ from the archive").file("z.exe", "MZ").build());
        RecordingUpdates updates;
        auto result = extract(updates);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(read_file(destination() / "setup.exe"), "MZ from the archive");
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "setup.exe.unzip_temp")));
        } else {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message(), c.error);
        }
        EXPECT_EQ(read_file(outside / "victim.txt"), "outside");
        EXPECT_EQ(listing(outside), (std::set<std::string>{"deeper", "victim.txt"}));
    }
    if (!not_planted.empty()) {
        std::string reasons;
        for (const auto& reason : not_planted)
            reasons += "\n  " + reason;
        GTEST_SKIP() << "cases without their link:" << reasons;
    }
}

TEST_F(ExtractArchive, EntriesNamedLikeTemporaryFilesAreKept)
{
    // One entry's final name is what another would use as its temporary name. Both orders are
    // present, with the suffixed name before its partner for setup.exe and after it for data.txt.
    write_archive(ZipBuilder()
                      .file("setup.exe.unzip_temp", "an entry of its own")
                      .file("setup.exe", "MZ setup")
                      .file("data.txt", "data")
                      .file("data.txt.unzip_temp", "another entry")
                      .build());
    // On the second run the suffixed files already exist and look like leftovers, yet clearing
    // stale temporary files must spare them because they are entries.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(read_file(destination() / "setup.exe.unzip_temp"), "an entry of its own");
        EXPECT_EQ(read_file(destination() / "setup.exe"), "MZ setup");
        EXPECT_EQ(read_file(destination() / "data.txt.unzip_temp"), "another entry");
        EXPECT_EQ(listing(destination()).size(), 4u);
    }
}

TEST_F(ExtractArchive, NamesTooLongForTheSuffixAreExtracted)
{
    // The name has 254 characters, within the usual limit of 255 for one path part on Linux. With
    // the 11 characters of .unzip_temp it would be 265, so the temporary file needs another name.
    std::string name = std::string(250, 'n') + ".exe";
    write_archive(ZipBuilder().file(name, "MZ long").build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(destination() / name), "MZ long");
    EXPECT_EQ(listing(destination()), std::set<std::string>{name});
}

// Windows finds names whatever their case: a folder or file already there under another case
// is the entry's own, not a second one beside it. And an archive's deep paths are written
// whole, beyond the 260 characters of a plain Windows path.
TEST_F(ExtractArchive, NamesInAnotherCaseOnDiskAndPathsBeyondMaxPath)
{
    fs::create_directories(destination() / "BIN");
    write_file(destination() / "BIN" / "Tool.EXE", "MZ old tool");
    std::string deep;
    for (int level = 0; level < 12; ++level)
        deep += "folder-of-level-" + std::to_string(level) + "-with-a-long-name/";
    deep += "data.txt";
    ASSERT_GT(destination_path().size() + deep.size(), 300u);
    write_archive(ZipBuilder().file("bin/tool.exe", "MZ new tool").file(deep, "deep").build());

    RecordingUpdates updates;
    auto result = extract(updates);

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(destination() / "BIN" / "Tool.EXE"), "MZ new tool");
    std::set<std::string> top;
    for (const auto& item : fs::directory_iterator(destination()))
        top.insert(item.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"BIN", "folder-of-level-0-with-a-long-name"}));
#ifdef _WIN32
    const fs::path deep_file = L"\\\\?\\" + (destination() / deep).lexically_normal().wstring();
#else
    const fs::path deep_file = destination() / deep;
#endif
    EXPECT_EQ(read_file(deep_file), "deep");
#ifdef _WIN32
    // libstdc++'s remove_all reaches no path beyond MAX_PATH, so the test's own folder goes
    // through the long form here.
    remove_tree(L"\\\\?\\" + destination().lexically_normal().wstring());
#endif
}

TEST_F(ExtractArchive, DuplicateNamesAreRefusedBeforeAnythingIsWritten)
{
    write_archive(
        ZipBuilder().file("setup.exe", "MZ first").file("readme.txt", "r").file("Setup.EXE", "MZ second").build());
    RecordingUpdates updates;
    auto result = extract(updates);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "unsupported Zip archive: duplicate entry name \"Setup.EXE\"");
    EXPECT_EQ(result.error().kind(), ErrorKind::unsupported);
    EXPECT_TRUE(listing(destination()).empty());
}

TEST_F(ExtractArchive, TooLittleFreeSpaceIsReportedBeforeWriting)
{
    // An entry that declares an exabyte; the free space is checked against what is declared.
    ZipEntrySpec huge{.name = "huge.bin", .data = "small", .method = 8, .uncompressed_size = std::uint64_t{1} << 60};
    write_archive(ZipBuilder().zip64().file("setup.exe", "MZ").add(huge).build());
    // A destination this run makes and one that is there already (whose files are looked at).
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        fs::remove_all(destination());
        if (existing)
            fs::create_directories(destination());
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(std::regex_match(result.error().message(),
                                     std::regex("Not enough disk space to extract C:\\\\pkg\\\\app\\.zip: it needs "
                                                "1152921504606846978 bytes, C:\\\\pkg\\\\App has [0-9]+ bytes free")))
            << result.error().message();
        EXPECT_EQ(result.error().kind(), ErrorKind::no_space);
        EXPECT_TRUE(listing(destination()).empty());
    }
}

TEST_F(ExtractArchive, SystemErrorsNameTheEntry)
{
    struct Case {
        const char* entry;
        std::function<void()> plant;
        std::string error;
    } cases[] = {
        {"setup.exe", [&] { fs::create_directories(destination() / "setup.exe" / "full"); },
         "Cannot extract \"setup.exe\": " + os_error_text("Is a directory (os error 21)", 5 /* access denied */)},
        {"bin/setup.exe", [&] { write_file(destination() / "bin", "a file"); },
         "Cannot extract \"bin/setup.exe\": " +
             os_error_text("Not a directory (os error 20)", 267 /* ERROR_DIRECTORY */)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        fs::remove_all(destination());
        fs::create_directories(destination());
        c.plant();
        write_archive(ZipBuilder().file(c.entry, "MZ").build());
        RecordingUpdates updates;
        auto result = extract(updates);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_FALSE(fs::exists(destination() / "setup.exe.unzip_temp"));
    }
}

}  // namespace
}  // namespace velk::testing
