#include "platform/wine/wine_prefix_state.h"

#include <functional>

#include <gtest/gtest.h>

#include "test_support.h"

namespace velk::platform::wine_prefix_state {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(WinePrefixState, OnlyAPrefixOfOursIsMadeAgainAndOneOfTheUsersCountsAsMadeWhenWineCanStartInIt)
{
    // Serves both as the missing file in the facts and as part of the expected reason, "no "
    // followed by this Windows path.
    const std::string kernel32 = "C:\\windows\\system32\\kernel32.dll";
    struct Case {
        std::string name;
        Facts facts;
        Assessment expected;
    };
    // Facts: registry, started mark, made mark, unreadable system.reg, missing system file.
    const std::vector<Case> cases = {
        {"a new folder", {false, false, false, false, kernel32}, {Verdict::Unmade, ""}},
        {"ours, made", {true, true, true, false, std::nullopt}, {Verdict::Made, ""}},
        {"ours, cut before Wine saved a registry",
         {false, true, false, false, kernel32},
         {Verdict::HalfMade, "its creation did not finish"}},
        // What a logout leaves: the wineserver saved its registry as it ended.
        {"ours, cut with a registry saved",
         {true, true, false, false, kernel32},
         {Verdict::HalfMade, "its creation did not finish"}},
        {"ours, cut when every file was there",
         {true, true, false, false, std::nullopt},
         {Verdict::HalfMade, "its creation did not finish"}},
        {"ours, made, system.reg damaged since",
         {true, true, true, true, std::nullopt},
         {Verdict::DamagedOurs, "system.reg is not a Wine registry file"}},
        {"ours, made, a system file lost since",
         {true, true, true, false, kernel32},
         {Verdict::DamagedOurs, "no " + kernel32}},
        {"the user's, made by Wine whole", {true, false, false, false, std::nullopt}, {Verdict::Made, ""}},
        {"the user's, cut", {true, false, false, false, kernel32}, {Verdict::BrokenForeign, "no " + kernel32}},
        // An unreadable hive is named first: Wine then refuses to start anything at all.
        {"the user's, system.reg damaged",
         {true, false, false, true, kernel32},
         {Verdict::BrokenForeign, "system.reg is not a Wine registry file"}},
    };
    // The marks decide first. Started without made is HalfMade even when no file is missing; with
    // both marks, damage gives DamagedOurs. Without marks, a registry makes the prefix the user's,
    // and the same damage gives BrokenForeign. With neither marks nor registry it is Unmade, and
    // the missing kernel32.dll is no fault.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(assess(test.facts), test.expected);
    }
}

TEST(WinePrefixState, TheFactsComeFromTheFolderAndTheSystemFilesFromItsDriveC)
{
    const std::string hive = "WINE REGISTRY Version 2\n\n";
    auto write_hive = [&](const fs::path& root) { write_file(root / "system.reg", hive); };
    // Wine's system files, under the folder that is drive C:.
    auto write_system_files = [](const fs::path& drive) {
        // Leaving one of these out makes a prefix incomplete; the case with a missing file removes
        // kernelbase.dll again.
        for (const char* file : {"kernel32.dll", "kernelbase.dll", "wineboot.exe"})
            write_file(drive / "windows" / "system32" / file, "MZ");
    };
    // A system.reg of this text beside Wine's system files.
    auto hive_of = [&](const std::string& text) {
        // Captures by value because the text is often a temporary that is gone by the time the
        // case runs; a reference would dangle.
        return [=](const fs::path& root) {
            write_file(root / "system.reg", text);
            write_system_files(root / "drive_c");
        };
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> fill;
        Facts expected;
    };
    // When several system files are missing, one is reported: the empty drive names kernel32.dll.
    // The "Version 23" header begins with the valid text, so it is told apart only if the
    // comparison reaches the line end.
    const std::vector<Case> cases = {
        // The session made the install folder on drive C: before the first installer.
        {"an install folder only",
         [](const fs::path& root) { fs::create_directories(root / "drive_c" / "VELK"); },
         {false, false, false, false, "C:\\windows\\system32\\kernel32.dll"}},
        {"made by Wine", hive_of(hive), {true, false, false, false, std::nullopt}},
        {"drive C: elsewhere",
         [&](const fs::path& root) {
             write_hive(root);
             write_system_files(root / "elsewhere");
             fs::create_directories(root / "dosdevices");
             // The link target is relative to dosdevices, so it leads to the folder "elsewhere"
             // beside it. There is no drive_c here, and the files are found only by following the
             // link.
             fs::create_directory_symlink("../elsewhere", root / "dosdevices" / "c:");
             // The marks are empty files; their presence alone sets the started and made facts.
             write_file(root / std::string(kStartedMark), "");
             write_file(root / std::string(kMadeMark), "");
         },
         {true, true, true, false, std::nullopt}},
        {"a system file missing",
         [&](const fs::path& root) {
             write_hive(root);
             write_system_files(root / "drive_c");
             fs::remove(root / "drive_c" / "windows" / "system32" / "kernelbase.dll");
         },
         {true, false, false, false, "C:\\windows\\system32\\kernelbase.dll"}},
        {"system.reg garbled", hive_of("\x9c\x01WINE REGISTRY Version 2\n"), {true, false, false, true, std::nullopt}},
        // What a power cut can leave of a file being saved.
        {"system.reg empty", hive_of(""), {true, false, false, true, std::nullopt}},
        {"system.reg a header without its line end",
         hive_of("WINE REGISTRY Version 23\n"),
         {true, false, false, true, std::nullopt}},
        // Wine starts without system.reg and saves a new one.
        {"user.reg alone",
         [&](const fs::path& root) {
             // user.reg alone is enough for the registry fact, and an absent system.reg does not
             // count as an unreadable one.
             write_file(root / "user.reg", "WINE REGISTRY Version 2\n");
             write_system_files(root / "drive_c");
         },
         {true, false, false, false, std::nullopt}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so no files carry over from the one before.
        testing::TempDir folder;
        fs::path root = folder / "prefix";
        fs::create_directories(root);
        test.fill(root);
        EXPECT_EQ(inspect(root), test.expected);
    }
    testing::TempDir folder;
    // A folder that does not exist gives the same facts as one without a registry or system files,
    // not an error.
    EXPECT_EQ(inspect(folder / "absent"), (Facts{false, false, false, false, "C:\\windows\\system32\\kernel32.dll"}));
}

}  // namespace
}  // namespace velk::platform::wine_prefix_state
