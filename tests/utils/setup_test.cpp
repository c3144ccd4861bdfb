/*
 * Checks how the application settings are loaded, saved and changed through utils::setup, against
 * a real config.json inside a test prefix. The tests plant a file, a folder, a link or a size
 * limit, call the function, then compare the returned value, the exact bytes on disk and the log
 * records. They share one fixture class, and GoogleTest builds a new object of it for each test,
 * so order between tests does not matter. Loops inside a test do share one prefix, which is why
 * they write or remove their files at the start of a round.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <functional>

#include "base/state_registry_testing.h"
#include "file_links.h"
#include "models/install_config.h"
#include "os_error_text.h"
#include "platform/system_info.h"
#include "test_support.h"
#include "utils/setup.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Members are built in the order written and destroyed in reverse, so the prefix exists before the
// variables and the log capture, and outlives them.
class AppConfigTest : public ::testing::Test {
protected:
    fs::path config_file() const { return prefix.app_data() / "VELKLumora" / "config.json"; }
    fs::path bad_file() const { return prefix.app_data() / "VELKLumora" / "config.json.bad"; }

    testing::TestPrefix prefix;
    // LC_ALL and LC_MESSAGES outrank LANG, and gettext reads LANGUAGE before them. Values from the
    // developer's own shell would otherwise decide the default language, which most tests here
    // expect to be "en".
    testing::ScopedEnv language{"LANGUAGE", std::nullopt};
    testing::ScopedEnv lc_all{"LC_ALL", std::nullopt};
    testing::ScopedEnv lc_messages{"LC_MESSAGES", std::nullopt};
    testing::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    testing::LogCapture log;
};

TEST_F(AppConfigTest, SavedBytesAreExactAndReadBack)
{
    // Backslashes and quotes are the characters JSON must escape in this path: D:\Apps\VELK "Lab"
    // is stored as D:\\Apps\\VELK \"Lab\".
    models::AppConfig config{"zh", "D:\\Apps\\VELK \"Lab\""};
    ASSERT_TRUE(utils::setup::save_app_config(config).has_value());
    EXPECT_EQ(testing::read_file(config_file()),
              "{\n  \"language\": \"zh\",\n  \"path\": \"D:\\\\Apps\\\\VELK \\\"Lab\\\"\"\n}");
    EXPECT_EQ(utils::setup::load_app_config(), config);

    // An absent path is written as an explicit null; the key is not left out.
    ASSERT_TRUE(utils::setup::save_app_config({"en", std::nullopt}).has_value());
    EXPECT_EQ(testing::read_file(config_file()), "{\n  \"language\": \"en\",\n  \"path\": null\n}");
    // Loading logs this record when it falls back to defaults, so its absence shows that the saved
    // file itself was read.
    EXPECT_FALSE(log.contains("Init config"));
}

TEST_F(AppConfigTest, InvalidFilesAreReplacedByDefaults)
{
    struct Case {
        std::string contents;
        // Only a fragment of the message, looked for anywhere in the first log line.
        const char* reader_error;
    };
    // Each text breaks a different rule: a mark before otherwise good JSON, a required key left
    // out, a key given twice, a wrong type, and no JSON at all. A missing "path" alone is no
    // error.
    for (const Case& c : std::vector<Case>{
             {"\xEF\xBB\xBF{\"language\": \"zh\", \"path\": null}", "byte-order mark"},
             {R"({"path": "C:\\x"})", "missing field `language`"},
             {R"({"language": "zh", "language": "en"})", "duplicate field `language`"},
             {R"({"language": 5})", "expected a string"},
             {"", "parse error"},
         }) {
        // A capture for each round, so that lines()[0] is the first record of this case and not of
        // an earlier one.
        testing::LogCapture capture;
        testing::write_file(config_file(), c.contents);
        auto config = utils::setup::load_app_config();
        EXPECT_EQ(config, (models::AppConfig{"en", std::nullopt})) << c.contents;
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_TRUE(capture.lines()[0].starts_with("ERROR velk_lumora_lib::utils::setup - Load cfg error: "));
        EXPECT_NE(capture.lines()[0].find(c.reader_error), std::string::npos) << capture.lines()[0];
        EXPECT_TRUE(capture.has("INFO velk_lumora_lib::utils::setup - Init config"));
        EXPECT_EQ(testing::read_file(config_file()), "{\n  \"language\": \"en\",\n  \"path\": null\n}");
        // The prefix lasts for the whole loop, so from the second case on a config.json.bad
        // already exists and has to give way to the newer one.
        EXPECT_EQ(testing::read_file(bad_file()), c.contents) << "the invalid file is kept beside";
    }
}

TEST_F(AppConfigTest, UnreadableFileIsKeptAsBadAndDefaultsTakeItsPlace)
{
    // Works as root too: a folder in the file's place cannot be read as text.
    fs::create_directories(config_file() / "inside");
    auto config = utils::setup::load_app_config();
    EXPECT_EQ(config, (models::AppConfig{"en", std::nullopt}));
    EXPECT_TRUE(log.contains("ERROR velk_lumora_lib::utils::setup - Load cfg error: "));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::setup - Init config"));
    // The inner folder shows that what stood in the file's place was moved whole, not deleted and
    // made anew.
    EXPECT_TRUE(fs::is_directory(bad_file() / "inside"));
    EXPECT_EQ(testing::read_file(config_file()), "{\n  \"language\": \"en\",\n  \"path\": null\n}");
}

// A write that fails part-way (a full disk) or cannot start leaves the previous file whole.
TEST_F(AppConfigTest, FailedWritesLeaveThePreviousFileWhole)
{
    const std::string previous = "{\n  \"language\": \"zh\",\n  \"path\": \"C:\\\\Apps\"\n}";
    const models::AppConfig next{"en", "C:\\A folder name long enough to pass the size limit below"};

    // One way to make a save fail: before sets it up, after takes it away again.
    struct Injection {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    };
    // Adding ".tmp" with += extends the file name to config.json.tmp, where / would name an entry
    // below it. A folder of that name cannot be opened as a file for writing.
    std::vector<Injection> injections = {
        {"the temporary file cannot be made", [&] { fs::create_directories(fs::path(config_file()) += ".tmp"); },
         [&] { fs::remove_all(fs::path(config_file()) += ".tmp"); }},
    };
#ifndef _WIN32
    // Windows has no per-process file size limit to fill the disk with.
    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    injections.push_back({"the disk fills after 16 bytes",
                          [&] {
                              rlimit small = saved_limit;
                              // Only the soft limit drops; the hard one stays, so the process may
                              // raise it again without privileges. Sixteen bytes hold the brace,
                              // the newline, two blanks and "language": with its blank, so the
                              // text would be cut just before the value.
                              small.rlim_cur = 16;
                              // ASSERT leaves only this lambda, not the test. Were the limit not
                              // set, the save would succeed and the is_error check would report
                              // it.
                              ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
                          },
                          [&] { ::setrlimit(RLIMIT_FSIZE, &saved_limit); }});
#endif
    for (const auto& injection : injections) {
        SCOPED_TRACE(injection.name);
        // Must come before the injection, since the size limit would cut this write as well.
        testing::write_file(config_file(), previous);
        injection.before();
        auto saved = utils::setup::save_app_config(next);
        // Undone before any check, because the limit holds for every file the process writes.
        injection.after();
        EXPECT_TRUE(saved.is_error());
        EXPECT_EQ(testing::read_file(config_file()), previous);
        EXPECT_EQ(utils::setup::load_app_config(), (models::AppConfig{"zh", "C:\\Apps"}));
    }
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_DFL);
#endif
    // The first injection removes its own folder, so a name found here would be the remainder of a
    // half-written save.
    EXPECT_FALSE(fs::exists(fs::path(config_file()) += ".tmp"));

    // Without a failure the same save replaces the file and leaves nothing beside it.
    ASSERT_TRUE(utils::setup::save_app_config(next).has_value());
    EXPECT_EQ(utils::setup::load_app_config(), next);
    EXPECT_FALSE(fs::exists(fs::path(config_file()) += ".tmp"));
}

// What lies beside or in place of config.json decides how a save goes: a name planted for
// the temporary file is never written through, and a file made read-only stays as it is.
TEST_F(AppConfigTest, SaveNeverWritesThroughThePlantedTemporaryAndRespectsReadOnly)
{
    const std::string previous = "{\n  \"language\": \"zh\",\n  \"path\": null\n}";
    const models::AppConfig next{"en", "C:\\Apps"};
    const fs::path temporary = fs::path(config_file()) += ".tmp";
    const fs::path outside = prefix.root() / "outside.txt";

    struct Case {
        const char* name;
        // Answers why the case cannot be planted on this system, or nullopt.
        std::function<std::optional<std::string>()> plant;
        std::optional<std::string> error;  // nullopt: the save succeeds
    };
    // Writing through the first link would overwrite outside.txt; through the dangling one it
    // would create made-by-the-save. The leftover of a crash must not block later saves either.
    const std::vector<Case> cases = {
        {"a link to a file outside", [&] { return testing::create_file_link(outside, temporary); }, std::nullopt},
        {"a dangling link", [&] { return testing::create_file_link(prefix.root() / "made-by-the-save", temporary); },
         std::nullopt},
        {"a temporary file left by a crash",
         [&] {
             testing::write_file(temporary, "{\"lang");
             return std::optional<std::string>();
         },
         std::nullopt},
        {"a read-only config.json",
         [&] {
             // On POSIX a rename needs write permission on the folder, not on the file it
             // replaces, so renaming alone would not respect this mark.
             fs::permissions(config_file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return std::optional<std::string>();
         },
         testing::os_error_text("Permission denied (os error 13)", 5)},
    };
    std::string not_planted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link removes the link and not its target, and a name that does not exist is
        // no error.
        for (const fs::path& leftover : {temporary, config_file(), prefix.root() / "made-by-the-save"})
            fs::remove(leftover);
        testing::write_file(config_file(), previous);
        testing::write_file(outside, "outside");
        if (auto refused = c.plant()) {
            // A case that cannot be planted is noted and the others still run; the test is marked
            // as skipped only at the end.
            not_planted += std::string(c.name) + ": " + *refused + "; ";
            continue;
        }

        auto saved = utils::setup::save_app_config(next);
        if (c.error) {
            ASSERT_TRUE(saved.is_error());
            EXPECT_EQ(saved.error().message(), *c.error);
            EXPECT_EQ(testing::read_file(config_file()), previous);
        } else {
            ASSERT_TRUE(saved.has_value()) << saved.error().message();
            EXPECT_EQ(testing::read_file(config_file()), utils::setup::serialize_app_config(next));
        }
        EXPECT_EQ(testing::read_file(outside), "outside");
        EXPECT_FALSE(fs::exists(prefix.root() / "made-by-the-save"));
        // Needed beside the next check: exists() follows links and answers false for a dangling
        // one.
        EXPECT_FALSE(fs::is_symlink(temporary));
        EXPECT_FALSE(fs::exists(temporary));
    }
    if (!not_planted.empty())
        GTEST_SKIP() << "cases not run: " << not_planted;
}

TEST_F(AppConfigTest, UnknownKeysAndOtherLanguagesAreKept)
{
    // Two things at once: the unknown "theme" is no error, and the missing "path" reads as
    // nullopt. "fr" is not turned into a default.
    testing::write_file(config_file(), R"({"language": "fr", "theme": "dark"})");
    EXPECT_EQ(utils::setup::load_app_config(), (models::AppConfig{"fr", std::nullopt}));
}

TEST_F(AppConfigTest, FirstStartTakesTheLanguageFromTheSystem)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the language from the user's preferred UI languages, which a test "
                    "cannot set for its own process";
#endif
    struct Case {
        std::optional<std::string> lang;
        const char* expected;
    };
    for (const Case& c :
         std::vector<Case>{{"zh_TW.UTF-8", "zh"}, {"zh_CN.UTF-8", "zh"}, {"de_DE", "en"}, {std::nullopt, "en"}}) {
        // Without this the file written in the round before would answer, and LANG would not be
        // asked.
        fs::remove(config_file());
        testing::ScopedEnv system_lang("LANG", c.lang);
        EXPECT_EQ(utils::setup::load_app_config().language, c.expected) << c.lang.value_or("(none)");
        EXPECT_TRUE(fs::exists(config_file()));
    }
}

TEST_F(AppConfigTest, SetInstallPathUpdatesContextAndFileAndReportsTheOutcome)
{
    Guarded<models::InstallContext> context{models::InstallContext{}};
    Guarded<models::AppConfig> app_config{models::AppConfig{"en", std::nullopt}};
    // How the save went is read from the log: "Ok(())" here, "Err(...)" with the system's text in
    // the next test.
    utils::setup::set_install_path(context, app_config, "D:\\Apps");
    EXPECT_EQ(context.lock()->install_path, "D:\\Apps");
    EXPECT_EQ(app_config.lock()->path, "D:\\Apps");
    EXPECT_EQ(testing::read_file(config_file()), "{\n  \"language\": \"en\",\n  \"path\": \"D:\\\\Apps\"\n}");
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::setup - Set install path: D:\\Apps"));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::setup - Set config.path: Ok(())"));
}

TEST_F(AppConfigTest, UnwritableConfigShowsInSetInstallPathRecord)
{
    // Works as root too: a folder where the file should be cannot be opened for writing.
    fs::create_directories(config_file());
    Guarded<models::InstallContext> context{models::InstallContext{}};
    Guarded<models::AppConfig> app_config{models::AppConfig{"en", std::nullopt}};
    utils::setup::set_install_path(context, app_config, "D:\\Apps");
    // The values in memory change even though the file cannot be written.
    EXPECT_EQ(app_config.lock()->path, "D:\\Apps");
    EXPECT_EQ(context.lock()->install_path, "D:\\Apps");
    // Windows refuses to open a folder as a file with "access denied".
    const std::string folder_error = testing::os_error_text("Is a directory (os error 21)", 5);
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils::setup - Set config.path: Err(" + folder_error + ")"));

    models::AppConfig config{"zh", std::nullopt};
    auto switched = utils::setup::switch_language(config);
    EXPECT_EQ(switched.error().message(), folder_error);
    EXPECT_EQ(config.language, "en") << "the switch stays even when the save fails";
}

TEST_F(AppConfigTest, SwitchLanguageTogglesAroundZh)
{
    // Only "zh" leads to "en"; every other value tried, the empty one included, leads to "zh".
    for (auto [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"zh", "en"}, {"en", "zh"}, {"fr", "zh"}, {"", "zh"}}) {
        models::AppConfig config{from, "C:\\x"};
        EXPECT_EQ(utils::setup::switch_language(config).value(), to);
        // Parsing the file shows that the switch was saved and that the path came through
        // unchanged.
        EXPECT_EQ(utils::setup::parse_app_config(testing::read_file(config_file())).value(),
                  (models::AppConfig{to, "C:\\x"}));
    }
}

TEST_F(AppConfigTest, StartupRegistersTheThreeStatesInOrder)
{
    fs::path media = prefix.drive_c() / "media";
    testing::write_file(media / "install.json", R"({"version": "9", "softwares": [{"id": 221}]})");
    // Setup.exe itself is never created; its path only tells startup which folder holds
    // install.json.
    platform::system_info::set_executable_path_override(prefix.windows(media) + "\\Setup.exe");
    StateRegistry registry;
    ASSERT_TRUE(utils::setup::run_startup_sequence(registry).has_value());
    // Taken back by hand, as no fixture member restores it and later tests would see the media
    // folder.
    platform::system_info::set_executable_path_override(std::nullopt);

    // The order is compared by typeid names, whose text differs between compilers but is the same
    // on both sides here.
    EXPECT_EQ(StateRegistrySeam::registration_order(registry),
              (std::vector<std::string>{typeid(models::InstallConfig).name(), typeid(models::InstallContext).name(),
                                        typeid(models::AppConfig).name()}));
    EXPECT_EQ(registry.find<models::InstallConfig>()->lock()->package_version, "9");
    EXPECT_FALSE(registry.find<models::InstallContext>()->lock()->installing);
    EXPECT_EQ(registry.find<models::AppConfig>()->lock()->language, "en");
}

}  // namespace
}  // namespace velk
