/*
 * Checks how the start configuration is found: from ids in the executable's file name, or else
 * from install.json. The fixture overrides the executable path with a Windows path inside a
 * temporary prefix, and a test then writes JSON files beside it, picks a file name, calls
 * load_install_config and looks at both the result and the captured log. Other tests call the name
 * search, the JSON parser and the work folder lookup directly. The path override outlives a test
 * unless cleared, so each test that sets it also resets it.
 */
#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "test_support.h"
#include "utils/config.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// In this table parse_name_conf accepts exactly the names where p or s yields a number; r alone is
// not enough.
TEST(FindIdInName, FileNameExamples)
{
    struct Row {
        const char* file_name;
        std::optional<int> p, r, s;
        bool name_conf;
    };
    // In "p221r35" the p number is 22: with a letter straight after the digits the last digit is
    // lost, while r35, followed by a dot, stays whole. In "setup_p7" the p of "setup" has no digit
    // after it and is passed over. A capital P does not match.
    const std::vector<Row> rows{
        {"Setup@p221_r35.exe", 221, 35, std::nullopt, true},
        {"Setup@s12.exe", std::nullopt, std::nullopt, 12, true},
        {"Setup@p221-r35-s12.exe", 221, 35, 12, true},
        {"A@B@p5.exe", 5, std::nullopt, std::nullopt, true},
        {"Setup@r35.exe", std::nullopt, 35, std::nullopt, false},
        {"Setup@p221r35.exe", 22, 35, std::nullopt, true},
        {"Setup@P221.exe", std::nullopt, std::nullopt, std::nullopt, false},
        {"Setup@setup_p7.exe", 7, std::nullopt, std::nullopt, true},
        {"Setup@p99999999999.exe", std::nullopt, std::nullopt, std::nullopt, false},
        // Leading zeros do not count towards the size: the value is what has to fit.
        {"Setup@p00000000001.exe", 1, std::nullopt, std::nullopt, true},
        {"Setup@p0000000002147483647_s000000000000.exe", 2147483647, std::nullopt, 0, true},
        {"Setup@p00000000002147483648.exe", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Row& row : rows) {
        std::string_view name(row.file_name);
        std::string_view searched = name.substr(name.rfind('@') + 1);
        EXPECT_EQ(utils::find_id_in_name(searched, 'p'), row.p) << row.file_name;
        EXPECT_EQ(utils::find_id_in_name(searched, 'r'), row.r) << row.file_name;
        EXPECT_EQ(utils::find_id_in_name(searched, 's'), row.s) << row.file_name;
        EXPECT_EQ(utils::parse_name_conf(name).has_value(), row.name_conf) << row.file_name;
    }
    EXPECT_FALSE(utils::parse_name_conf("Setup.exe").has_value());
    // A number that does not fit stops the search; a later fitting match is not tried.
    EXPECT_EQ(utils::find_id_in_name("p99999999999_p5", 'p'), std::nullopt);
    // The largest 32-bit signed value still fits, and a number may end the text with nothing after
    // it.
    EXPECT_EQ(utils::find_id_in_name("p2147483647", 'p'), 2147483647);
}

// SetUp installs the plain name Setup.exe, which carries no ids; a test that needs others calls
// use_name before loading. Nothing creates the media folder until write_file does.
class InstallConfigTest : public ::testing::Test {
protected:
    void SetUp() override { platform::system_info::set_executable_path_override(exe()); }
    // Without this reset a later test would see a path in a prefix that has been removed.
    void TearDown() override { platform::system_info::set_executable_path_override(std::nullopt); }

    // For the default name this gives "C:\media\Setup.exe". The executable itself is not created;
    // the path alone is what the tests need.
    std::string exe(const std::string& name = "Setup.exe") const { return prefix.windows(media()) + "\\" + name; }
    fs::path media() const { return prefix.drive_c() / "media"; }
    void use_name(const std::string& name) { platform::system_info::set_executable_path_override(exe(name)); }

    testing::TestPrefix prefix;
    testing::LogCapture log;
};

TEST_F(InstallConfigTest, NameConfStartsOnlineWithoutReadingInstallJson)
{
    // The load would fail if this text were parsed, so success shows that the ids in the name were
    // enough.
    testing::write_file(media() / "install.json", "not json at all");
    use_name("Setup@p221_r35.exe");
    auto config = utils::load_install_config();
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_TRUE(config.value().online);
    EXPECT_EQ(config.value().product_id, 221);
    EXPECT_EQ(config.value().release_id, 35);
    EXPECT_EQ(config.value().solution_id, std::nullopt);
    EXPECT_TRUE(config.value().softwares.empty());
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils - filename: Setup@p221_r35.exe"));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils - use name conf"));
}

TEST_F(InstallConfigTest, InvalidNameConfFallsBackToJsonConf)
{
    testing::write_file(media() / "install.json", R"({"softwares": []})");
    // An r number without p or s is rejected, and the load goes on to install.json with a warning
    // rather than failing.
    use_name("Setup@r35.exe");
    auto config = utils::load_install_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config.value().online);
    EXPECT_TRUE(log.has("WARN velk_lumora_lib::utils - Name Conf parse error: Invalid version"));
    EXPECT_TRUE(log.has("INFO velk_lumora_lib::utils - use json conf"));
}

TEST_F(InstallConfigTest, MissingInstallJsonFailsTheStart)
{
    // The default name has no ids and no file was written, so both sources are missing.
    auto config = utils::load_install_config();
    ASSERT_TRUE(config.is_error());
    EXPECT_EQ(config.error().message(), "Missing install.json.");
}

TEST_F(InstallConfigTest, ConfigFolderWinsAndWebPackagesMakeTheStartOnline)
{
    // Both places hold a file, and the version tells them apart: "2.1" comes from the config
    // folder, "outer" would come from this one.
    testing::write_file(media() / "install.json", R"({"version": "outer"})");
    // The unknown field "extra" is ignored. The second entry leaves out its name, which becomes
    // "", and its https package makes the start online although no product id is known.
    testing::write_file(media() / "config" / "install.json", R"({
        "version": "2.1", "extra": [1, 2],
        "softwares": [
            {"id": 221, "name": "Lab", "version": "1.0", "package": "lab/setup.exe", "logo": "logo/lab.png",
             "introduce": {"en": "Lab app", "zh": "实验室"}, "isMust": true},
            {"id": 7, "package": "https://cdn.example/pkg.zip"}
        ]})");
    auto config = utils::load_install_config();
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config.value().package_version, "2.1");
    ASSERT_EQ(config.value().softwares.size(), 2u);
    EXPECT_EQ(config.value().softwares[0].introduce.at("zh"), "实验室");
    EXPECT_EQ(config.value().softwares[1].name, "");
    EXPECT_TRUE(config.value().online);
    EXPECT_FALSE(config.value().product_id.has_value());
}

TEST_F(InstallConfigTest, EmptySoftwareListIsOffline)
{
    // "Http/x.exe" is a relative path that differs from a web address prefix in its capital H, so
    // it must not count as online.
    testing::write_file(media() / "install.json", R"({"softwares": [{"id": 1, "package": "Http/x.exe"}]})");
    auto config = utils::load_install_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config.value().online) << "the http test is case-sensitive";
}

TEST(JsonConf, StrictReadingRejectsWhatTheFormatForbids)
{
    struct Case {
        const char* text;
        const char* error_part;
    };
    // Each text breaks one rule, and the error is matched by a part of its message. 2147483648 is
    // a whole number one past the i32 range, so it gives "invalid value", while "221" in quotes
    // and 1.5 are of the wrong type.
    for (const Case& c : std::vector<Case>{
             {R"({"version": "1", "version": "2"})", "duplicate field `version`"},
             {R"({"softwares": [{"id": 1, "id": 2}]})", "duplicate field `id`"},
             {R"({"softwares": [{"id": "221"}]})", "expected i32"},
             {R"({"softwares": [{"id": 2147483648}]})", "invalid value"},
             {R"({"softwares": [{"id": 1.5}]})", "expected i32"},
             {R"({"softwares": [{"name": null}]})", "expected a string"},
             {R"({"softwares": {}})", "expected a sequence"},
             {R"([1, 2])", "expected struct JsonConf"},
             {"\xEF\xBB\xBF{}", "byte-order mark"},
             {R"({"version": "1")", "parse error"},
             {"{\"version\": \"\xff\"}", "UTF-8"},
         }) {
        auto parsed = utils::parse_json_conf(c.text);
        ASSERT_TRUE(parsed.is_error()) << c.text;
        EXPECT_NE(parsed.error().message().find(c.error_part), std::string::npos)
            << c.text << " -> " << parsed.error().message();
    }
    // An empty object is accepted, so no top-level field is required.
    EXPECT_TRUE(utils::parse_json_conf("{}").has_value());
}

TEST(WorkFolder, IsTheExecutablesFolder)
{
    platform::system_info::set_executable_path_override("D:\\Media\\Setup.exe");
    EXPECT_EQ(utils::resolve_work_folder().value(), "D:\\Media");
    platform::system_info::set_executable_path_override("D:\\");
    // A bare drive root has no file name to strip, so there is no folder to return.
    EXPECT_EQ(utils::resolve_work_folder().error().message(), "Work path not found");
    // No fixture clears the override here. The checks above are EXPECT, which go on after a failed
    // comparison, so this line is still reached.
    platform::system_info::set_executable_path_override(std::nullopt);
}

}  // namespace
}  // namespace velk
