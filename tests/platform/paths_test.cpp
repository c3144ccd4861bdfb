#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "platform/windows_path.h"
#include "platform/wine_prefix.h"
#include "test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace windows_path = platform::windows_path;

TEST(WindowsPath, JoinParentAndFileNameFollowWindowsRules)
{
    EXPECT_EQ(windows_path::join("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(windows_path::join("C:\\a\\", "b"), "C:\\a\\b");
    EXPECT_EQ(windows_path::join("C:", "b"), "C:b");
    EXPECT_EQ(windows_path::join("C:\\a", "D:\\x"), "D:\\x");
    EXPECT_EQ(windows_path::join("C:\\a", "\\x"), "C:\\x");
    EXPECT_EQ(windows_path::join("C:\\a", "logo/x.png"), "C:\\a\\logo/x.png");

    EXPECT_EQ(windows_path::parent("C:\\Setup\\Setup.exe"), "C:\\Setup");
    EXPECT_EQ(windows_path::parent("C:\\Setup.exe"), "C:\\");
    EXPECT_EQ(windows_path::parent("C:\\"), std::nullopt);
    EXPECT_EQ(windows_path::parent(""), std::nullopt);

    EXPECT_EQ(windows_path::file_name("C:\\Setup\\Setup@p221_r35.exe"), "Setup@p221_r35.exe");
    EXPECT_EQ(windows_path::file_name("C:\\a\\b\\"), "b");
    EXPECT_EQ(windows_path::file_name("C:\\"), std::nullopt);
    EXPECT_EQ(windows_path::drive_prefix("d:\\Apps"), "d:");
    EXPECT_EQ(windows_path::drive_prefix("\\Apps"), "");
}

TEST(WinePrefix, MapsDrivesThroughDosdevicesAndBack)
{
    testing::TempDir dir;
    fs::create_directories(dir / "drive_c" / "Program Files");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "dosdevices");
    fs::create_directory_symlink("../drive_c", dir / "dosdevices" / "c:");
    fs::create_directory_symlink(dir / "data", dir / "dosdevices" / "d:");
    fs::create_directory_symlink("/", dir / "dosdevices" / "z:");
    platform::WinePrefix prefix(dir.path());
    fs::path drive_c = fs::canonical(dir / "drive_c");

    EXPECT_EQ(prefix.to_host("C:\\Program Files\\App\\x.exe"), drive_c / "Program Files/App/x.exe");
    EXPECT_EQ(prefix.to_host("c:/Program Files"), drive_c / "Program Files");
    EXPECT_EQ(prefix.to_host("D:\\pkg.zip"), fs::canonical(dir / "data") / "pkg.zip");
    EXPECT_EQ(prefix.to_host("Z:\\srv\\x y"), fs::path("/srv/x y"));
    EXPECT_EQ(prefix.to_host("logo\\a.png"), fs::path("logo/a.png"));

    // The deepest drive root wins, as winepath -w chooses; a missing path still converts.
    EXPECT_EQ(prefix.to_windows(drive_c / "windows" / "missing.txt"), "C:\\windows\\missing.txt");
    EXPECT_EQ(prefix.to_windows(fs::canonical(dir / "data") / "x"), "D:\\x");
    EXPECT_EQ(prefix.to_windows("/srv/wp test/ü dir"), "Z:\\srv\\wp test\\ü dir");
    EXPECT_EQ(prefix.to_windows(drive_c), "C:\\");
}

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

TEST(SystemInfo, LanguageTagPrefersLanguageThenLcAllThenLcMessagesThenLang)
{
    testing::ScopedEnv language("LANGUAGE", "zh_TW:en");
    testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    testing::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(platform::system_info::system_language_tag().value(), "zh-TW");
    {
        testing::ScopedEnv no_language("LANGUAGE", std::nullopt);
        EXPECT_EQ(platform::system_info::system_language_tag().value(), "de-DE");
        testing::ScopedEnv no_all("LC_ALL", std::nullopt);
        EXPECT_EQ(platform::system_info::system_language_tag().value(), "fr-FR");
        testing::ScopedEnv no_lang("LANG", std::nullopt);
        EXPECT_TRUE(platform::system_info::system_language_tag().is_error());
    }
}

TEST(SystemInfo, AppDataAndExecutablePathAreWindowsForm)
{
    testing::TestPrefix prefix;
    EXPECT_EQ(platform::system_info::roaming_app_data().value(), prefix.windows(prefix.app_data()));
    {
        testing::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
        testing::ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_TRUE(platform::system_info::roaming_app_data().is_error());
    }
    auto own = platform::system_info::executable_path();
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own.value().ends_with("platform_paths_test")) << own.value();
    EXPECT_EQ(own.value().substr(1, 2), ":\\");

    platform::system_info::set_executable_path_override("C:\\Media\\Setup@p221_r35.exe");
    EXPECT_EQ(platform::system_info::executable_path().value(), "C:\\Media\\Setup@p221_r35.exe");
    platform::system_info::set_executable_path_override(std::nullopt);
}

}  // namespace
}  // namespace velk
