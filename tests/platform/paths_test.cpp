/*
 * Checks how Windows path text is joined, split and validated, how a Wine prefix maps such paths
 * to the host and back, and what the system reports about language, application data and the
 * running program. The text rules need no disk and run on both platforms. The prefix tests build
 * real drive folders and links, because the mapping reads them, and then confirm that the file
 * operations resolve names in the same way. Several results depend on environment variables, so
 * tests set these for a scope before they call the code.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_system.h"
#include "platform/system_info.h"
#include "platform/windows_path.h"
#ifndef _WIN32
#include "platform/wine/wine_prefix.h"
#endif
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace windows_path = platform::windows_path;

// Join follows the rules by which Windows combines a base with a second path; parent and file_name
// take a path apart again and report "none" by an empty optional.
TEST(WindowsPath, JoinParentAndFileNameFollowWindowsRules)
{
    EXPECT_EQ(windows_path::join("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(windows_path::join("C:\\a\\", "b"), "C:\\a\\b");
    // "C:" alone means the current folder of that drive. Adding a backslash would turn it into the
    // drive's root, a different place.
    EXPECT_EQ(windows_path::join("C:", "b"), "C:b");
    EXPECT_EQ(windows_path::join("C:\\a", "D:\\x"), "D:\\x");
    // A path that starts with a backslash replaces the folders but keeps the drive of the base.
    EXPECT_EQ(windows_path::join("C:\\a", "\\x"), "C:\\x");
    EXPECT_EQ(windows_path::join("C:\\a", "logo/x.png"), "C:\\a\\logo/x.png");

    EXPECT_EQ(windows_path::parent("C:\\Setup\\Setup.exe"), "C:\\Setup");
    // The root keeps its backslash, since "C:" without it would no longer name the root. The root
    // itself has no parent, which ends a walk upwards.
    EXPECT_EQ(windows_path::parent("C:\\Setup.exe"), "C:\\");
    EXPECT_EQ(windows_path::parent("C:\\"), std::nullopt);
    EXPECT_EQ(windows_path::parent(""), std::nullopt);

    EXPECT_EQ(windows_path::file_name("C:\\Setup\\Setup@p221_r35.exe"), "Setup@p221_r35.exe");
    // A trailing separator is ignored, so a folder path still gives the folder's name.
    EXPECT_EQ(windows_path::file_name("C:\\a\\b\\"), "b");
    EXPECT_EQ(windows_path::file_name("C:\\"), std::nullopt);
    EXPECT_EQ(windows_path::drive_prefix("d:\\Apps"), "d:");
    EXPECT_EQ(windows_path::drive_prefix("\\Apps"), "");
}

TEST(WindowsPath, TextThatCouldChangeACommandLineOrLeaveItsFolderIsRefused)
{
    // One text with the answer expected for each of its two uses.
    struct Case {
        std::string text;
        bool usable_path;  // as an install path (a drive allowed)
        bool usable_name;  // as one application name
    };
    // A drive is the only place for a colon, and only after a letter: "C:\a:b" and "1:\a" are both
    // refused. Slash, quote and control characters are refused because they could start a new
    // switch or end a quoted argument. The text with the NUL is built with its length of 11, as it
    // would otherwise stop after "C:\VELK" and look valid.
    const std::vector<Case> cases = {
        {"C:\\VELK Apps", true, false},
        {"VELK 技工所 Ελληνικά 🦷", true, true},
        {"Lab /LOG=C:\\pwn.txt", false, false},
        {"C:\\VELK\" /S /LOG=C:\\pwn.txt \"x", false, false},
        {std::string("C:\\VELK\0 /S", 11), false, false},
        {"C:\\VELK\t\r\n", false, false},
        {"C:\\a<b", false, false},
        {"C:\\a|b", false, false},
        {"C:\\a?*", false, false},
        {"C:\\a:b", false, false},
        {"1:\\a", false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        // The second argument says whether a drive and folders are allowed, so "C:\VELK Apps"
        // passes as a path and fails as a name.
        EXPECT_EQ(windows_path::is_usable_name_text(test.text, true), test.usable_path);
        EXPECT_EQ(windows_path::is_usable_name_text(test.text, false), test.usable_name);
    }

    // "..a" is an ordinary name: only a component that is exactly two dots leads upwards.
    for (const char* inside : {"Lab", "Lab\\2025", "a/b", "VELK 技工所_3.5.0", "..a"})
        EXPECT_TRUE(windows_path::stays_inside(inside)) << inside;
    // "a\..\..\b" goes one level down and two up, so it ends outside although it starts inside.
    // "C:x" has no leading separator but still names a drive, and an empty text names nothing
    // inside.
    for (const char* outside : {"", "..", "a\\..\\..\\b", "../x", "\\x", "/x", "C:x", "C:\\x"})
        EXPECT_FALSE(windows_path::stays_inside(outside)) << outside;

    // Every forward slash is changed, also one that looks like a switch, so the result holds no
    // "/" that a command line could read as an option.
    EXPECT_EQ(windows_path::with_backslashes("C:\\VELK Apps/Lab /LOG"), "C:\\VELK Apps\\Lab \\LOG");
}

#ifndef _WIN32
TEST(WinePrefix, MapsDrivesThroughDosdevicesAndBack)
{
    testing::TempDir dir;
    fs::create_directories(dir / "drive_c" / "Program Files");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "dosdevices");
    // The link is relative and is resolved from dosdevices, while d: below is absolute; the
    // mapping has to handle both kinds.
    fs::create_directory_symlink("../drive_c", dir / "dosdevices" / "c:");
    fs::create_directory_symlink(dir / "data", dir / "dosdevices" / "d:");
    fs::create_directory_symlink("/", dir / "dosdevices" / "z:");
    platform::WinePrefix prefix(dir.path());
    // Expected paths are built from the canonical folder because the mapping resolves links, and
    // the temporary folder may itself be reached through one.
    fs::path drive_c = fs::canonical(dir / "drive_c");

    EXPECT_EQ(prefix.to_host("C:\\Program Files\\App\\x.exe"), drive_c / "Program Files/App/x.exe");
    EXPECT_EQ(prefix.to_host("c:/Program Files"), drive_c / "Program Files");
    EXPECT_EQ(prefix.to_host("D:\\pkg.zip"), fs::canonical(dir / "data") / "pkg.zip");
    EXPECT_EQ(prefix.to_host("Z:\\srv\\x y"), fs::path("/srv/x y"));
    // Without a drive there is nothing to map; only the separators change.
    EXPECT_EQ(prefix.to_host("logo\\a.png"), fs::path("logo/a.png"));

    // The deepest drive root wins, as winepath -w chooses; a missing path still converts.
    EXPECT_EQ(prefix.to_windows(drive_c / "windows" / "missing.txt"), "C:\\windows\\missing.txt");
    EXPECT_EQ(prefix.to_windows(fs::canonical(dir / "data") / "x"), "D:\\x");
    EXPECT_EQ(prefix.to_windows("/srv/wp test/ü dir"), "Z:\\srv\\wp test\\ü dir");
    EXPECT_EQ(prefix.to_windows(drive_c), "C:\\");
}

// Without any drive links, C: falls back to drive_c in the prefix and Z: to the host's root, in
// both directions.
TEST(WinePrefix, WithoutDosdevicesUsesWineDefaults)
{
    testing::TempDir dir;
    fs::create_directories(dir / "drive_c");
    platform::WinePrefix prefix(dir.path());
    EXPECT_EQ(prefix.to_host("C:\\x"), fs::canonical(dir / "drive_c") / "x");
    EXPECT_EQ(prefix.to_host("Z:\\tmp\\y"), fs::path("/tmp/y"));
    EXPECT_EQ(prefix.to_windows(fs::canonical(dir / "drive_c") / "a" / "b"), "C:\\a\\b");
    EXPECT_EQ(prefix.to_windows("/etc/hosts"), "Z:\\etc\\hosts");
}

// Windows names ignore case while the host's do not, so each component is looked up in its folder.
// An exact match is preferred, as the host can hold two names that differ only in case.
TEST(WinePrefix, FindsComponentsCaseInsensitivelyWithTheExactMatchFirst)
{
    testing::TestPrefix prefix;
    fs::path c = fs::canonical(prefix.drive_c());
    fs::create_directories(c / "Config");
    fs::create_directories(c / "Packages");
    fs::create_directories(c / "Über");
    testing::write_file(c / "Config" / "install.json", "{}");
    testing::write_file(c / "Packages" / "Lab.exe", "upper");
    testing::write_file(c / "Packages" / "lab.exe", "lower");
    platform::WinePrefix wine(prefix.root());

    // A Windows path as a caller might spell it and the host path it must lead to.
    struct Case {
        const char* windows;
        fs::path host;
    };
    for (const Case& k : std::vector<Case>{
             {"C:\\config\\INSTALL.JSON", c / "Config" / "install.json"},
             {"c:/CONFIG/install.json", c / "Config" / "install.json"},
             {"C:\\Packages\\Lab.exe", c / "Packages" / "Lab.exe"},  // exact wins over lab.exe
             {"C:\\packages\\lab.exe", c / "Packages" / "lab.exe"},
             {"C:\\über\\x.txt", c / "Über" / "x.txt"},
             // Components that do not exist yet keep the given case; the existing ones are found.
             {"C:\\config\\New Folder\\Sub", c / "Config" / "New Folder" / "Sub"},
             {"C:\\Config\\install.json\\inside", c / "Config" / "install.json" / "inside"},
         }) {
        // resolve can report an error while to_host returns a plain path; both have to agree on
        // every case.
        auto resolved = wine.resolve(k.windows);
        ASSERT_TRUE(resolved.has_value()) << k.windows;
        EXPECT_EQ(resolved.value(), k.host) << k.windows;
        EXPECT_EQ(wine.to_host(k.windows), k.host) << k.windows;
    }

    // The file operations use the same rule.
    EXPECT_EQ(platform::file_system::read_file("C:\\PACKAGES\\LAB.exe").value_or("<error>").size(), 5u);
    EXPECT_TRUE(platform::file_system::is_file("C:\\config\\Install.Json"));
    ASSERT_TRUE(platform::file_system::create_directories("C:\\packages\\Sub").has_value());
    EXPECT_TRUE(fs::is_directory(c / "Packages" / "Sub"));
    // The existing "Packages" must be used for the new subfolder; a second folder in the caller's
    // spelling would split the content between two places.
    EXPECT_FALSE(fs::exists(c / "packages"));
}

TEST(WinePrefix, FindsDeepPathsBeyondTheHostPathLimit)
{
    testing::TestPrefix prefix;
    fs::path c = fs::canonical(prefix.drive_c());
    // 300 levels of a 20-character name: longer than PATH_MAX, as NTFS allows.
    std::string windows = "C:";
    fs::path host = c;
    fs::path relative;
    for (int level = 0; level < 300; ++level) {
        // Starting at 1000 keeps the number at four digits, so each name has 5 + 4 + 11 = 20
        // characters. With separators, 300 levels come to about 6300 bytes, above Linux's PATH_MAX
        // of 4096.
        std::string name = "Level" + std::to_string(1000 + level) + "_abcdefghij";
        relative /= name;
        host /= name;
        std::string upper = name;
        // The upper-case spelling matches no folder exactly, so every level needs the
        // case-insensitive search.
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        windows += "\\\\" + upper;
    }
    // Create it step by step: the host refuses a single path this long.
    fs::path previous = fs::current_path();
    // The current folder belongs to the whole process. It is changed so that each call passes only
    // one short name, and it is set back before resolve runs.
    fs::current_path(c);
    for (const auto& part : relative) {
        fs::create_directory(part);
        fs::current_path(part);
    }
    fs::current_path(previous);
    // This check does not stop the test on failure, so the removal below still runs.
    EXPECT_EQ(platform::WinePrefix(prefix.root()).resolve(windows).value_or("<error>"), host);

    // Remove it the same way, deepest first, so the temporary folder can go.
    std::vector<fs::path> parts(relative.begin(), relative.end());
    fs::current_path(c);
    for (const auto& part : parts)
        fs::current_path(part);
    // The walk above ended in the deepest folder. Each round steps out of a folder and then
    // removes it by name; by then it is empty, as its only child went in the round before.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        fs::current_path("..");
        fs::remove(*part);
    }
    fs::current_path(previous);
}

// Runs the same checks on a prefix with drive links and on one without, so neither the links nor
// the built-in defaults may let an unknown drive through.
TEST(FileSystem, UnmappedDrivesAreRefusedAndNothingIsCreatedInDosdevices)
{
    testing::TestPrefix mapped;
    testing::TempDir bare;  // a prefix without dosdevices: Wine's defaults C: and Z:
    fs::create_directories(bare / "drive_c");

    for (const fs::path& root : {mapped.root(), bare.path()}) {
        SCOPED_TRACE(root.string());
        // The file operations take their prefix from WINEPREFIX, so it must be set before the
        // first call of each round.
        testing::ScopedEnv env("WINEPREFIX", root.string());
        bool had_dosdevices = fs::exists(root / "dosdevices");
        for (const char* path : {"D:\\Apps", "Q:\\VELK", "d:\\Apps\\Sub"}) {
            auto created = platform::file_system::create_directories(path);
            ASSERT_TRUE(created.is_error()) << path;
            EXPECT_EQ(created.error().message(), "No such file or directory (os error 2)");
            EXPECT_TRUE(platform::file_system::write_file(path, "x").is_error()) << path;
            EXPECT_FALSE(platform::file_system::exists(path));
        }
        // The bare prefix starts without dosdevices, and a refused path must not bring that folder
        // into being.
        EXPECT_EQ(fs::exists(root / "dosdevices"), had_dosdevices);
        EXPECT_FALSE(fs::exists(root / "dosdevices" / "d:"));
        EXPECT_FALSE(fs::exists(root / "dosdevices" / "q:"));
        // The mapped drives still work afterwards.
        ASSERT_TRUE(platform::file_system::create_directories("C:\\VELK Apps").has_value());
        EXPECT_TRUE(fs::is_directory(root / "drive_c" / "VELK Apps"));
    }
}

#else
TEST(WinePrefix, PrefixMappingIsLinuxOnly)
{
    GTEST_SKIP() << "Windows paths need no mapping to host paths: the Wine prefix's drives, its "
                    "case-insensitive lookup and its unmapped drives are the Linux implementation's";
}
#endif

// A locale name loses its encoding and modifier, and its underscore becomes a hyphen:
// "en_US.UTF-8@euro" gives "en-US". "C" and "POSIX" name no language and count as English; an
// empty name gives no tag, so a caller can go on to another source.
TEST(SystemInfo, LocaleNamesBecomeLanguageTags)
{
    struct Case {
        const char* locale;
        std::optional<std::string> tag;
    };
    for (const Case& c : std::vector<Case>{{"zh_TW.UTF-8", "zh-TW"},
                                           {"zh_CN", "zh-CN"},
                                           {"en_US.UTF-8@euro", "en-US"},
                                           {"C", "en-US"},
                                           {"POSIX", "en-US"},
                                           {"C.UTF-8", "en-US"},
                                           {"de", "de"},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(platform::system_info::locale_to_language_tag(c.locale), c.tag) << c.locale;
    }
}

#ifndef _WIN32
// Starts with several variables set to different languages and takes away the strongest one step
// by step, so each answer shows which variable was used.
TEST(SystemInfo, LanguageTagPrefersLanguageThenLcAllThenLcMessagesThenLang)
{
    // LANGUAGE may hold a list separated by colons; its first entry decides.
    testing::ScopedEnv language("LANGUAGE", "zh_TW:en");
    testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    testing::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(platform::system_info::system_language_tag().value(), "zh-TW");
    {
        testing::ScopedEnv no_language("LANGUAGE", std::nullopt);
        EXPECT_EQ(platform::system_info::system_language_tag().value(), "de-DE");
        // LC_MESSAGES is unset throughout, so LANG is next after LC_ALL.
        testing::ScopedEnv no_all("LC_ALL", std::nullopt);
        EXPECT_EQ(platform::system_info::system_language_tag().value(), "fr-FR");
        testing::ScopedEnv no_lang("LANG", std::nullopt);
        // With no variable left the call reports an error and does not make up a default.
        EXPECT_TRUE(platform::system_info::system_language_tag().is_error());
    }
}

#else
TEST(SystemInfo, LanguageTagIsTheFirstPreferredUiLanguage)
{
    // The user's languages are the system's, not this process's environment: only that one
    // comes back, spelled as a tag ("en-US"), can be checked.
    auto tag = platform::system_info::system_language_tag();
    ASSERT_TRUE(tag.has_value()) << tag.error().message();
    EXPECT_GE(tag.value().size(), 2u);
    // An underscore would mean that a locale name came back unconverted.
    EXPECT_EQ(tag.value().find('_'), std::string::npos) << tag.value();
}
#endif

TEST(SystemInfo, AppDataAndExecutablePathAreWindowsForm)
{
    testing::TestPrefix prefix;
    EXPECT_EQ(platform::system_info::roaming_app_data().value(), prefix.windows(prefix.app_data()));
    {
        testing::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
        testing::ScopedEnv no_home("HOME", std::nullopt);
        testing::ScopedEnv no_app_data("APPDATA", std::nullopt);
        // With all three variables unset there is nothing to derive the folder from, which must be
        // an error and not an empty path.
        EXPECT_TRUE(platform::system_info::roaming_app_data().is_error());
    }
    auto own = platform::system_info::executable_path();
    ASSERT_TRUE(own.has_value());
#ifdef _WIN32
    EXPECT_TRUE(own.value().ends_with("platform_paths_test.exe")) << own.value();
#else
    EXPECT_TRUE(own.value().ends_with("platform_paths_test")) << own.value();
#endif
    // Looks only at the two characters after the drive letter, since the letter depends on where
    // the test program lies.
    EXPECT_EQ(own.value().substr(1, 2), ":\\");

    platform::system_info::set_executable_path_override("C:\\Media\\Setup@p221_r35.exe");
    EXPECT_EQ(platform::system_info::executable_path().value(), "C:\\Media\\Setup@p221_r35.exe");
    // The override stays in force for later calls in this process, so it is taken back before
    // other code asks for the real path.
    platform::system_info::set_executable_path_override(std::nullopt);
}

#ifdef _WIN32
// The folder of config.json comes from the known-folder service, which an environment
// variable does not move.
TEST(SystemInfo, TheKnownFolderIsTheSystemsAndAnExistingFolder)
{
    testing::ScopedEnv other_app_data("APPDATA", "C:\\Elsewhere");
    auto folder = platform::system_info::roaming_app_data_known_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    // The variable was pointed elsewhere above, so getting that value back would mean the
    // environment had been consulted.
    EXPECT_NE(folder.value(), "C:\\Elsewhere");
    EXPECT_TRUE(platform::file_system::is_directory(folder.value())) << folder.value();
}
#endif

}  // namespace
}  // namespace velk
