// service::software_service: the product registry table, the installed test by id, and
// the catalogue queries (in the JSON form the page receives), over the registry a test sets
// up.
#include <gtest/gtest.h>

#include "command/page_json.h"
#include "platform/system_info.h"
#include "registry_fixture.h"
#include "service/software/software_service.h"
#include "test_support.h"

namespace velk {
namespace {

namespace software_service = service::software_service;
using testing::RegistryHive;

// A std::string, so that the expected records below can be put together with a plain + after a
// literal.
const std::string kTarget = "velk_lumora_lib::service::software_service";
using utils::json::OrderedJson;

// The page's JSON of each answer, as the command table sends it.
OrderedJson page_json(const std::vector<software_service::InstallInfo>& list)
{
    return command::to_json(list);
}
OrderedJson page_json(const std::vector<software_service::InstallStatus>& statuses)
{
    return command::to_json(std::span<const software_service::InstallStatus>(statuses));
}
OrderedJson page_json(const std::vector<models::Software>& softwares)
{
    // Reduces a catalogue entry to what the page needs for an install: id, version and package, as
    // PackageListAndQueriesOfTheRun shows.
    return command::need_install_json(softwares);
}
OrderedJson page_json(const software_service::NameConf& names)
{
    return command::to_json(names);
}
OrderedJson page_json(bool value)
{
    return OrderedJson(value);
}

// Marks a product installed the way its installer does: a "Path" string under its key.
void install(testing::RegistryFixture& registry, RegistryHive hive, const std::string& key,
             const std::string& path = "C:\\App")
{
    ASSERT_TRUE(registry.set_string(hive, key, "Path", path));
    ASSERT_TRUE(registry.set_string(hive, key, "Version", "1.0"));
}

// Makes a catalogue entry whose fields all follow from the id, so expected values can be read off:
// 221 gives version 1.221, packages\221.zip, logos\221.png and "About 221". The descriptions exist
// under "en" and "zh" and no other key.
models::Software software(std::int32_t id, std::string name)
{
    models::Software entry;
    entry.id = id;
    entry.name = std::move(name);
    entry.version = "1." + std::to_string(id);
    entry.package = "packages\\" + std::to_string(id) + ".zip";
    entry.logo = "logos\\" + std::to_string(id) + ".png";
    entry.introduce = {{"en", "About " + std::to_string(id)}, {"zh", "\u5173\u4e8e"}};
    return entry;
}

TEST(SoftwareRegistryTable, HoldsTheTwentyTwoRowsInOrder)
{
    struct Row {
        std::int32_t id;
        const char* name;
        const char* root;
        const char* path;
        const char* names;
    };
    // The spelling is kept exactly, including "SOFTWARE" in some rows and "Software" in others:
    // the registry ignores the difference, but log records print the path as the table has it.
    // Several rows share one key on purpose, such as 7, 93 and 211, and so report as installed
    // together.
    const Row expected[] = {
        {1, "ALDER", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Alder", "Path,App,Version,Type"},
        {2, "BIRCH", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Birchline", "Path,App,Version"},
        {3, "SPRUCE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\SPRUCE", "Path,App,Version"},
        {6, "Hawthorn-HT400", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Hawthorn", "Path,App,Version,MiniSoft"},
        {7, "JUNIPER", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\MilroK48", "Path,App,Version"},
        {8, "KESTREL", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\KESTREL", "Path,App,Version"},
        {9, "LARCH", "HKEY_LOCAL_MACHINE", "SOFTWARE\\VELK\\Larchsight", "Path,App,Version"},
        {11, "MAPLE", "HKEY_LOCAL_MACHINE", "SOFTWARE\\VELK\\Maplecraft", "Path,App,Version"},
        {14, "NETTLE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Oakhurst\\NETTLE", "Path,App,Version"},
        {16, "SPRUCE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\SPRUCE", "Path,App,Version"},
        {21, "PRIMROSE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\PRIMROSE", "Path,App,Version,entry2"},
        {41, "Hawthorn-HT1000", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Alder", "Path,App,Version,MiniSoft,Type"},
        {61, "QUINCE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\QUINCE", "Path,App,Version"},
        {71, "ROWAN", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\Oakhurst\\ROWAN", "Path,App,Version,Language"},
        {93, "MILRO3-K48TQZ", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\MilroK48", "Path,App,Version"},
        {183, "TANSY", "HKEY_LOCAL_MACHINE", "SOFTWARE\\VELK\\TANSY", "Path,App,Version"},
        {191, "QUENBY", "HKEY_LOCAL_MACHINE", "Software\\VELK\\QUENBY", "Path,App,Version"},
        {211, "MILRO3", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\MilroK48", "Path,App,Version"},
        {221, "Taborin2025", "HKEY_LOCAL_MACHINE", "Software\\VELK\\Taborin2025", "Path,App,Version"},
        {350, "WILLOW", "HKEY_CURRENT_USER", "Software\\VELK\\WILLOW", "Path,App,Version"},
        {357, "YARROW", "HKEY_CURRENT_USER", "Software\\VELK\\Oakhurst\\YARROW", "Path,App,Version"},
        {400, "PRIMROSE", "HKEY_CURRENT_USER", "SOFTWARE\\VELK\\PRIMROSE", "Path,App,Version,entry2"},
    };
    auto rows = software_service::parse_software_registry_table(software_service::kSoftwareRegistryTable);
    ASSERT_TRUE(rows) << rows.error().message();
    // Fatal, because the loop below indexes the parsed rows by the expected count.
    ASSERT_EQ(rows.value().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& row = rows.value()[i];
        const auto& want = expected[i];
        // The id is given twice because the product type equals the id in each row; the last field
        // names the registry value that holds the version and is the same throughout.
        EXPECT_EQ(row, (software_service::SoftwareRegistry{want.id, want.id, want.name, want.root, want.path,
                                                           want.names, "Version"}))
            << utils::registry::debug_form(row);
    }
}

TEST(SoftwareRegistryTable, ParsesStrictly)
{
    // A valid row that the cases below spoil one piece at a time, so each error can be put down to
    // that change. The raw string holds JSON escapes: A\\B in the text is the path A\B once
    // parsed.
    const std::string good =
        R"({"id": 5, "productType": 5, "productName": "P", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "A\\B", "registryName": "Path", "version": "Version"})";
    // Replaces the first match and wraps the row in an array. The text to replace must occur in
    // the row, or std::string::replace throws out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string row = good;
        row.replace(row.find(from), from.size(), to);
        return "[" + row + "]";
    };
    struct Case {
        std::string text;
        std::string error_part;
    };
    // Field names are matched by case, unknown and repeated fields are refused, and a number in
    // quotes is not converted. 2147483648 is one above the largest signed 32-bit value. The last
    // two rows are a bare object without its array and an array that is not closed.
    const Case cases[] = {
        {with("\"version\": \"Version\"", "\"Version\": \"Version\""), "unknown field `Version`"},
        {with(", \"version\": \"Version\"", ""), "missing field `version`"},
        {with("\"id\": 5", "\"id\": \"5\""), "id: invalid type: string \"5\", expected i32"},
        {with("\"id\": 5", "\"id\": 2147483648"), "expected i32"},
        {with("\"productName\": \"P\"", "\"productName\": 1"), "productName: invalid type"},
        {with("\"id\": 5", "\"id\": 5, \"id\": 6"), "duplicate field `id`"},
        {"[5]", "expected struct SoftwareRegistry"},
        {good, "expected a sequence"},
        {"[" + good + "", "parse error"},
    };
    for (const auto& c : cases) {
        auto rows = software_service::parse_software_registry_table(c.text);
        ASSERT_FALSE(rows) << c.text;
        EXPECT_NE(rows.error().message().find(c.error_part), std::string::npos) << rows.error().message();
        // A table that cannot be parsed must surface as the same error, and not as "no such id",
        // which would be a success without a row.
        auto found = software_service::find_software_registry(5, c.text);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), rows.error());
    }
    // with() returns a complete array; substr(1) drops its opening bracket, so that the two rows
    // join into one array. Two rows with the same id are accepted, whereas a repeated field inside
    // one row is not.
    auto rows =
        software_service::parse_software_registry_table("[" + good + "," + with("\"P\"", "\"Second\"").substr(1));
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows.value()[0].registry_path, "A\\B");
}

TEST(FindSoftwareRegistry, AnswersTheFirstRowWithTheId)
{
    auto main = software_service::find_software_registry(221);
    // Two levels are tested: the call succeeded, and it found a row. An id that is not listed
    // passes the first and fails the second.
    ASSERT_TRUE(main && main.value());
    EXPECT_EQ(main.value()->product_name, "Taborin2025");
    // 4 lies between listed ids, 999 beyond them, and 0 and -1 below; none is treated as an error.
    for (std::int32_t absent : {4, 999, 0, -1}) {
        auto none = software_service::find_software_registry(absent);
        ASSERT_TRUE(none);
        EXPECT_FALSE(none.value()) << absent;
    }
    const std::string twice =
        R"([{"id": 5, "productType": 5, "productName": "First", "registryRoot": "R", "registryPath": "P", "registryName": "N", "version": "V"},
            {"id": 5, "productType": 5, "productName": "Second", "registryRoot": "R", "registryPath": "P", "registryName": "N", "version": "V"}])";
    // Both rows have id 5 and differ in the product name alone, so the name tells which one was
    // taken: the first in table order.
    auto first = software_service::find_software_registry(5, twice);
    ASSERT_TRUE(first && first.value());
    EXPECT_EQ(first.value()->product_name, "First");
}

TEST(IsSoftwareInstalled, WritesItsRecordsForEachOutcome)
{
    testing::TestPrefix prefix;
    testing::RegistryFixture registry(prefix);
    install(registry, RegistryHive::LocalMachine, "Software\\VELK\\Taborin2025");
    testing::LogCapture log;

    EXPECT_TRUE(software_service::is_software_installed(221));
    EXPECT_FALSE(software_service::is_software_installed(191));
    EXPECT_FALSE(software_service::is_software_installed(999));
    EXPECT_FALSE(software_service::is_software_installed(5, "[{]"));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "INFO " + kTarget + " - installed: 221");
    EXPECT_EQ(lines[1],
              "INFO " + kTarget +
                  " - info: SoftwareRegistry { id: 221, product_type: 221, product_name: \"Taborin2025\", "
                  "registry_root: \"HKEY_LOCAL_MACHINE\", registry_path: \"Software\\\\VELK\\\\Taborin2025\", "
                  "registry_name: \"Path,App,Version\", version: \"Version\" }");
    EXPECT_EQ(lines[2], "INFO " + kTarget + " - not install: 191");
    EXPECT_EQ(lines[3], "INFO " + kTarget +
                            " - not info: SoftwareRegistry { id: 191, product_type: 191, product_name: \"QUENBY\", "
                            "registry_root: \"HKEY_LOCAL_MACHINE\", registry_path: \"Software\\\\VELK\\\\QUENBY\", "
                            "registry_name: \"Path,App,Version\", version: \"Version\" }");
    EXPECT_EQ(lines[4], "WARN " + kTarget + " - No software registry: 999");
    EXPECT_TRUE(lines[5].starts_with("ERROR " + kTarget + " - Get software registry error, id: 5, err: ")) << lines[5];
}

TEST(IsSoftwareInstalled, ProductsSharingAKeyReportTogether)
{
    struct Group {
        std::int32_t installed_id;
        RegistryHive hive;
        std::string key;  // spelled unlike the table: the registry ignores case
        std::vector<std::int32_t> reported;
    };
    const Group groups[] = {
        {7, RegistryHive::CurrentUser, "Software\\VELK\\MilroK48", {7, 93, 211}},
        {41, RegistryHive::CurrentUser, "software\\velk\\alder", {1, 41}},
        {3, RegistryHive::CurrentUser, "Software\\VELK\\Spruce", {3, 16}},
        {400, RegistryHive::CurrentUser, "SOFTWARE\\VELK\\PRIMROSE", {21, 400}},
        {221, RegistryHive::LocalMachine, "SOFTWARE\\VELK\\TABORIN2025", {221}},
    };
    auto rows = software_service::parse_software_registry_table(software_service::kSoftwareRegistryTable);
    ASSERT_TRUE(rows);
    for (const auto& group : groups) {
        testing::TestPrefix prefix;
        testing::RegistryFixture registry(prefix);
        install(registry, group.hive, group.key);
        std::vector<std::int32_t> ids;
        for (const auto& row : rows.value())
            ids.push_back(row.id);
        auto status = page_json(software_service::get_softwares_install_status(ids));
        std::vector<std::int32_t> reported;
        for (const auto& [id, installed] : status.items())
            if (installed.get<bool>())
                reported.push_back(std::stoi(id));
        EXPECT_EQ(reported, group.reported) << "installed " << group.installed_id;
    }
}

TEST(IsSoftwareInstalled, A32BitOnlyKeyOrANonStringPathIsNotInstalled)
{
    testing::TestPrefix prefix;
    testing::RegistryFixture registry(prefix);
    ASSERT_TRUE(
        registry.set_string(RegistryHive::LocalMachine, "Software\\Wow6432Node\\VELK\\Taborin2025", "Path", "C:\\x86"));
    ASSERT_TRUE(registry.set_dword(RegistryHive::LocalMachine, "Software\\VELK\\QUENBY", "Path", 1));
    ASSERT_TRUE(registry.set_string(RegistryHive::CurrentUser, "SOFTWARE\\VELK\\QUINCE", "Path", ""));

    EXPECT_FALSE(software_service::is_software_installed(221));
    EXPECT_FALSE(software_service::is_software_installed(191));
    EXPECT_TRUE(software_service::is_software_installed(61));  // an empty Path still counts
}

class CatalogueCommandsTest : public ::testing::Test {
protected:
    // The override outlives a test object, so it is cleared here; otherwise a later test in the
    // same process would still work from the folder set by this one.
    void TearDown() override { platform::system_info::set_executable_path_override(std::nullopt); }

    // Builds the shared configuration of a run. An empty software list stands for a run without an
    // offline package; the product id is then what the queries go by.
    Guarded<models::InstallConfig> config_with(std::vector<models::Software> softwares,
                                               std::optional<std::int32_t> product_id = std::nullopt)
    {
        models::InstallConfig config;
        config.softwares = std::move(softwares);
        config.product_id = product_id;
        return Guarded<models::InstallConfig>(std::move(config));
    }

    testing::TestPrefix m_prefix;
    testing::RegistryFixture m_registry{m_prefix};
};

TEST_F(CatalogueCommandsTest, SoftwareListPutsMissingMainApplicationsFirstAndLocksThem)
{
    platform::system_info::set_executable_path_override("C:\\media\\Setup.exe");
    install(m_registry, RegistryHive::CurrentUser, "SOFTWARE\\VELK\\SPRUCE");  // 3
    install(m_registry, RegistryHive::LocalMachine, "Software\\VELK\\QUENBY");  // 191
    auto config =
        config_with({software(3, "Spruce"), software(191, "Quenby"), software(221, "Taborin"), software(61, "Quince")});

    auto list = software_service::get_software_install_info(config, "en", "app-images://localhost/");
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(
        page_json(list.value()).dump(),
        R"([{"id":221,"labelType":2,"selected":true,"name":"Taborin","desc":"About 221","version":"1.221","icon":"app-images://localhost/C:\\media\\logos\\221.png","disabled":true},)"
        R"({"id":191,"labelType":1,"selected":false,"name":"Quenby","desc":"About 191","version":"1.191","icon":"app-images://localhost/C:\\media\\logos\\191.png","disabled":false},)"
        R"({"id":61,"labelType":2,"selected":true,"name":"Quince","desc":"About 61","version":"1.61","icon":"app-images://localhost/C:\\media\\logos\\61.png","disabled":false},)"
        R"({"id":3,"labelType":1,"selected":false,"name":"Spruce","desc":"About 3","version":"1.3","icon":"app-images://localhost/C:\\media\\logos\\3.png","disabled":false}])");
}

TEST_F(CatalogueCommandsTest, SoftwareListKeepsPackageOrderWithinEqualGroupsAndMatchesLanguagesExactly)
{
    platform::system_info::set_executable_path_override("C:\\media\\Setup.exe");
    install(m_registry, RegistryHive::LocalMachine, "Software\\VELK\\Taborin2025");  // 221
    install(m_registry, RegistryHive::CurrentUser, "SOFTWARE\\VELK\\KESTREL");  // 8
    auto absolute_logo = software(9, "Larch");
    absolute_logo.logo = "D:\\art\\larch.png";
    auto config = config_with({software(2, "Birch"), software(8, "Kestrel"), absolute_logo, software(221, "Taborin"),
                               software(191, "Quenby"), software(4, "Not in the table")});

    auto list = software_service::get_software_install_info(config, "EN", "http://app-images.localhost/");
    ASSERT_TRUE(list);
    std::vector<std::int32_t> order;
    for (const auto& entry : page_json(list.value())) {
        order.push_back(entry["id"].get<std::int32_t>());
        EXPECT_EQ(entry["desc"], "") << entry.dump();  // "EN" is not "en"
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{191, 221, 2, 9, 4, 8}));
    EXPECT_EQ(page_json(list.value())[0]["disabled"], true);  // 191 missing: locked in
    EXPECT_EQ(page_json(list.value())[1]["selected"], false);  // 221 installed: free to pick
    EXPECT_EQ(page_json(list.value())[1]["disabled"], false);
    EXPECT_EQ(page_json(list.value())[3]["icon"], "http://app-images.localhost/D:\\art\\larch.png");
    EXPECT_EQ(page_json(list.value())[4]["labelType"], 2);  // an id without a table row counts as not installed
}

TEST_F(CatalogueCommandsTest, SoftwareListFailsWithTheWorkFolderError)
{
    platform::system_info::set_executable_path_override("C:\\");  // a root has no parent folder
    auto config = config_with({software(221, "Taborin")});
    auto list = software_service::get_software_install_info(config, "en", "app-images://localhost/");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "Work path not found");
    EXPECT_EQ(software_service::is_json_conf(config), true);  // the lock was given back
}

TEST(ImageAddress, JoinsLikeWindowsAndReplacesInvalidText)
{
    // The prefix goes in front unchanged, and folder and logo are joined by one backslash; a
    // folder that already ends in one gets no second.
    EXPECT_EQ(software_service::image_address("p/", "C:\\media", "logo.png"), "p/C:\\media\\logo.png");
    EXPECT_EQ(software_service::image_address("p/", "C:\\media\\", "a\\logo.png"), "p/C:\\media\\a\\logo.png");
    EXPECT_EQ(software_service::image_address("p/", "C:\\media", "E:\\logo.png"), "p/E:\\logo.png");
    // 0xFF and 0xFE cannot occur in UTF-8. Each of the two bytes becomes a replacement character
    // of its own, so the result is text that JSON can carry.
    EXPECT_EQ(software_service::image_address("p/", "Z:\\m\xff\xfe", "logo.png"), "p/Z:\\m\uFFFD\uFFFD\\logo.png");
}

TEST_F(CatalogueCommandsTest, StatusHasOneMemberPerDistinctId)
{
    install(m_registry, RegistryHive::LocalMachine, "Software\\VELK\\Taborin2025");
    const std::int32_t ids[] = {221, 221, 999};
    EXPECT_EQ(page_json(software_service::get_softwares_install_status(ids)).dump(), R"({"221":true,"999":false})");
    EXPECT_EQ(page_json(software_service::get_softwares_install_status({})).dump(), "{}");
}

TEST_F(CatalogueCommandsTest, WithoutAnOfflinePackage)
{
    platform::system_info::set_executable_path_override("C:\\media\\Setup@p221_r35.exe");
    // A product id is set but the software list is empty: the queries answer with empty lists and
    // false, and none of them fails or makes up an entry from the product id.
    auto config = config_with({}, 221);
    auto list = software_service::get_software_install_info(config, "en", "app-images://localhost/");
    ASSERT_TRUE(list);
    EXPECT_EQ(page_json(list.value()).dump(), "[]");
    EXPECT_EQ(page_json(software_service::get_online_need_install_softwares(config)).dump(), "[]");
    EXPECT_EQ(page_json(software_service::is_json_conf(config)).dump(), "false");
}

TEST_F(CatalogueCommandsTest, PackageListAndQueriesOfTheRun)
{
    auto config = config_with({software(221, "Taborin"), software(3, "Spruce")});
    // The entries come in package order, not sorted, and without name, logo or description.
    EXPECT_EQ(
        page_json(software_service::get_online_need_install_softwares(config)).dump(),
        R"([{"id":221,"version":"1.221","package":"packages\\221.zip"},{"id":3,"version":"1.3","package":"packages\\3.zip"}])");
    EXPECT_EQ(page_json(software_service::is_json_conf(config)).dump(), "true");
    EXPECT_EQ(page_json(software_service::is_online(config)).dump(), "false");
    // The lock is a temporary that ends with this statement, so the next query can take it again;
    // that query has to read the changed value and not a remembered one.
    config.lock()->online = true;
    EXPECT_EQ(page_json(software_service::is_online(config)).dump(), "true");

    auto only_product = config_with({}, 221);
    // Ids that are not set stay in the object as null, so the page finds the same three members in
    // each answer.
    EXPECT_EQ(page_json(software_service::get_online_name_conf(only_product)).dump(),
              R"({"productId":221,"releaseId":null,"solutionId":null})");
    only_product.lock()->release_id = 35;
    only_product.lock()->solution_id = 7;
    EXPECT_EQ(page_json(software_service::get_online_name_conf(only_product)).dump(),
              R"({"productId":221,"releaseId":35,"solutionId":7})");
}

TEST_F(CatalogueCommandsTest, IdentityFollowsThePackageElseTheFileName)
{
    struct Case {
        std::vector<std::int32_t> package_ids;
        std::optional<std::int32_t> product_id;
        int identity;
    };
    // With a package, the answer is 1 if 221 is listed at any position and 2 otherwise; the
    // product id is not consulted, which rows two and three show by setting it to 221. Only an
    // empty list lets the product id decide: 221 gives 1, while 191 or no id at all gives 2.
    const Case cases[] = {
        {{3, 221}, std::nullopt, 1},
        {{191}, 221, 2},  // a package decides, whatever the file name says
        {{3, 61}, 221, 2},  // neither main application listed
        {{}, 221, 1},
        {{}, 191, 2},
        {{}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        std::vector<models::Software> softwares;
        for (auto id : c.package_ids)
            softwares.push_back(software(id, "S"));
        auto config = config_with(softwares, c.product_id);
        // The message names the size of the list and the product id, with -1 for none, since the
        // rows have no names of their own.
        EXPECT_EQ(software_service::get_identity(config), c.identity)
            << c.package_ids.size() << " entries, product " << c.product_id.value_or(-1);
    }
}

}  // namespace
}  // namespace velk
