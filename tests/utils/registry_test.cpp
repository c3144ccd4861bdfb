// utils::registry over real hive files in a temporary Wine prefix.
#include <gtest/gtest.h>

#include "hive_writer.h"
#include "platform/wine/registry_wine.h"
#include "test_support.h"
#include "utils/registry.h"

namespace velk {
namespace {

namespace reg = platform::registry;
using hive_writer::HiveFile;
using hive_writer::HiveKind;
using utils::registry::SoftwareRegistry;

const std::string kTarget = "velk_lumora_lib::utils::registry";
constexpr const char* kKey = "Software\\VELK\\Probe";

size_t open_handles()
{
    return dynamic_cast<reg::WineRegistry&>(reg::system_registry()).open_handle_count();
}

std::vector<std::uint8_t> units_to_bytes(std::u16string_view units)
{
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HiveFile user(HiveKind::CurrentUser);
        user.set_string(kKey, "Text", "C:\\Program Files\\VELK \u00e9\u4e2d");
        user.set_string(kKey, "Empty", "");
        user.set_expand_string(kKey, "Expand", "%ProgramFiles%\\VELK");
        user.set_multi_string(kKey, "Multi", {"one", "two"});
        user.set_string(kKey, "Long", std::string(3000, 'x') + "end");
        user.set_dword(kKey, "Number", 1);
        user.set_binary(kKey, "Bytes", {'a', 0, 0, 0});
        user.set_raw(kKey, "Unpaired", reg::kRegSz,
                     units_to_bytes(std::u16string(u"a\xd800"
                                                   u"b\0\0",
                                                   5)));
        user.set_raw(kKey, "NoNul", reg::kRegSz, {'h', 0, 'i', 0, '!'});  // odd byte dropped
        user.set_raw(kKey, "MultiNuls", reg::kRegMultiSz, units_to_bytes(std::u16string(u"a\0\0b\0\0\0", 7)));
        ASSERT_TRUE(user.save_to_prefix(m_prefix.root()));
    }

    testing::TestPrefix m_prefix;
};

TEST(RegistryRootFromName, AcceptsOnlyTheExactRootNames)
{
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CLASSES_ROOT"), reg::kHkeyClassesRoot);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CURRENT_USER"), reg::kHkeyCurrentUser);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_LOCAL_MACHINE"), reg::kHkeyLocalMachine);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_USERS"), reg::kHkeyUsers);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CURRENT_CONFIG"), reg::kHkeyCurrentConfig);
    for (const char* name : {"hkey_current_user", "HKCU", "HKEY_PERFORMANCE_DATA", "", "HKEY_USERS ", "Hkey_Users"})
        EXPECT_EQ(utils::registry::registry_root_from_name(name), std::nullopt) << name;
}

TEST_F(RegistryTest, ReadsTheStringTypes)
{
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"Text", "C:\\Program Files\\VELK \u00e9\u4e2d"},
        {"text", "C:\\Program Files\\VELK \u00e9\u4e2d"},
        {"Empty", ""},
        {"Expand", "%ProgramFiles%\\VELK"},  // not expanded
        {"Multi", "one\ntwo"},
        {"Long", std::string(3000, 'x') + "end"},  // 6008 bytes: more than the first buffer holds
        {"Unpaired", "a\uFFFDb"},
        {"NoNul", "hi"},
        {"MultiNuls", "a\n\nb"},
    };
    testing::LogCapture log;
    for (const auto& c : cases)
        EXPECT_EQ(utils::registry::read_registry_string("HKEY_CURRENT_USER", "SOFTWARE\\velk\\probe", c.name),
                  c.expected)
            << c.name;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(open_handles(), 0u);
}

TEST_F(RegistryTest, LogsWhyAValueIsAbsent)
{
    struct Case {
        const char* root;
        const char* path;
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"HKEY_CURRENT_USER",
         kKey,
         "Number",
         {"ERROR " + kTarget +
          " - Get registry error: The file type being saved or retrieved has been blocked. (os error 222)"}},
        {"HKEY_CURRENT_USER",
         kKey,
         "Bytes",
         {"ERROR " + kTarget +
          " - Get registry error: The file type being saved or retrieved has been blocked. (os error 222)"}},
        {"HKEY_CURRENT_USER",
         kKey,
         "Missing",
         {"ERROR " + kTarget + " - Get registry error: The system cannot find the file specified. (os error 2)"}},
        {"HKEY_CURRENT_USER",
         "Software\\VELK\\Nope",
         "Path",
         {"ERROR " + kTarget + " - No registry key, root: HKEY_CURRENT_USER, path: Software\\VELK\\Nope"}},
        {"HKEY_LOCAL_MACHINE",
         kKey,
         "Text",
         {"ERROR " + kTarget + " - No registry key, root: HKEY_LOCAL_MACHINE, path: " + kKey}},
        {"hkey_current_user", kKey, "Text", {}},  // unrecognised root: no line at all
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        EXPECT_EQ(utils::registry::read_registry_string(c.root, c.path, c.name), std::nullopt) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
    EXPECT_EQ(open_handles(), 0u);
}

TEST_F(RegistryTest, InstalledTestLooksAtTheFirstListedValueOnly)
{
    HiveFile machine(HiveKind::LocalMachine);
    machine.set_string("Software\\VELK\\Installed", "Path", "");
    machine.set_string("Software\\VELK\\Installed", "App", "x.exe");
    machine.set_dword("Software\\VELK\\DwordPath", "Path", 1);
    machine.set_string("Software\\VELK\\NoPath", "App", "x.exe");
    machine.set_string("Software\\VELK\\DefaultOnly", "", "default");
    machine.set_string("Software\\Wow6432Node\\VELK\\Installed32", "Path", "C:\\x86");
    ASSERT_TRUE(machine.save_to_prefix(m_prefix.root()));

    auto row = [](std::string root, std::string path, std::string names) {
        return SoftwareRegistry{1, 1, "P", std::move(root), std::move(path), std::move(names), "Version"};
    };
    struct Case {
        SoftwareRegistry row;
        bool installed;
    };
    const Case cases[] = {
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\Installed", "Path,App,Version"), true},  // empty string counts
        {row("HKEY_LOCAL_MACHINE", "SOFTWARE\\VELK\\INSTALLED", "path"), true},
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\DwordPath", "Path,App"), false},
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\NoPath", "Path,App"), false},  // App is not consulted
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\DefaultOnly", ""), true},  // empty name: default value
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\DefaultOnly", ",Path"), true},
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\Installed32", "Path"), false},  // 32-bit view only
        {row("HKEY_LOCAL_MACHINE", "Software\\VELK\\Absent", "Path"), false},
        {row("hkey_local_machine", "Software\\VELK\\Installed", "Path"), false},
        {row("HKEY_CURRENT_USER", kKey, "Multi,Path"), true},
    };
    testing::LogCapture log;
    for (const auto& c : cases)
        EXPECT_EQ(utils::registry::is_registry_entry_installed(c.row), c.installed)
            << utils::registry::debug_form(c.row);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(open_handles(), 0u);
}

TEST(SoftwareRegistryDebugForm, QuotesStringsAsTheLogShowsThem)
{
    SoftwareRegistry row{
        221, 221, "Taborin2025", "HKEY_LOCAL_MACHINE", "Software\\VELK\\Taborin2025", "Path,App,Version", "Version"};
    EXPECT_EQ(utils::registry::debug_form(row),
              "SoftwareRegistry { id: 221, product_type: 221, product_name: \"Taborin2025\", "
              "registry_root: \"HKEY_LOCAL_MACHINE\", registry_path: \"Software\\\\VELK\\\\Taborin2025\", "
              "registry_name: \"Path,App,Version\", version: \"Version\" }");
    row.product_name = "a\"b\n\x01";
    EXPECT_NE(utils::registry::debug_form(row).find("product_name: \"a\\\"b\\n\\u{1}\""), std::string::npos);
}

}  // namespace
}  // namespace velk
