// utils::registry over the registry a test sets up: the hive files of a temporary Wine prefix
// on Linux, the system registry on Windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/wine/registry_wine_testing.h"
#endif
#include "registry_fixture.h"
#include "test_support.h"
#include "utils/registry.h"

namespace velk {
namespace {

namespace reg = platform::registry;
using testing::RegistryHive;
using utils::registry::SoftwareRegistry;

const std::string kTarget = "velk_lumora_lib::utils::registry";
// Exists under the current user alone; one test relies on it being absent under the local machine.
constexpr const char* kKey = "Software\\VELK\\Probe";

// What the reads must give back: the hive reader counts its open handles; on Windows the
// process's handle count stands for it.
size_t open_handles()
{
#ifdef _WIN32
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
#else
    // The cast is to a reference, so a system registry of another type throws std::bad_cast rather
    // than giving a wrong count.
    return reg::open_handle_count(dynamic_cast<reg::WineRegistry&>(reg::system_registry()));
#endif
}

// The handle count before the reads of a test. Windows keeps a handle to a predefined root
// from its first use on, so both roots are used once before counting.
size_t handles_before_reads()
{
    // A root without a "Software" key is no error here: the open then yields no handle, and there
    // is nothing to close.
    for (reg::KeyHandle root : {reg::kHkeyCurrentUser, reg::kHkeyLocalMachine}) {
        reg::KeyHandle key = 0;
        if (reg::system_registry().open_key(root, u"Software", 0, reg::kKeyRead, &key) == reg::kErrorSuccess)
            reg::system_registry().close_key(key);
    }
    return open_handles();
}

// Writes each unit low byte first, as the registry stores strings: U+4E2D becomes 2D 4E. No
// terminator is added, so the caller decides exactly which NULs the raw value has.
std::vector<std::uint8_t> units_to_bytes(std::u16string_view units)
{
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Gives each test a fresh registry with one value for each shape of data a read may meet. m_prefix
// is declared before m_registry because the fixture is built from it, and members are destroyed in
// the opposite order.
class RegistryTest : public ::testing::Test {
protected:
    // A failed ASSERT here also keeps the test body from running, so no test reads a half-filled
    // key.
    void SetUp() override
    {
        const auto user = RegistryHive::CurrentUser;
        ASSERT_TRUE(m_registry.set_string(user, kKey, "Text", "C:\\Program Files\\VELK \u00e9\u4e2d"));
        ASSERT_TRUE(m_registry.set_string(user, kKey, "Empty", ""));
        ASSERT_TRUE(m_registry.set_expand_string(user, kKey, "Expand", "%ProgramFiles%\\VELK"));
        ASSERT_TRUE(m_registry.set_multi_string(user, kKey, "Multi", {"one", "two"}));
        // 3003 characters and the terminating NUL make 3004 UTF-16 units, or 6008 bytes.
        ASSERT_TRUE(m_registry.set_string(user, kKey, "Long", std::string(3000, 'x') + "end"));
        ASSERT_TRUE(m_registry.set_dword(user, kKey, "Number", 1));
        // Read as UTF-16 these bytes would be a valid "a", so a reader that ignored the value's
        // type would wrongly succeed.
        ASSERT_TRUE(m_registry.set_binary(user, kKey, "Bytes", {'a', 0, 0, 0}));
        // The units are a, an unpaired surrogate, b and two NULs. The explicit length 5 keeps the
        // NULs, which a plain literal would lose. The literal is in two parts because b is a hex
        // digit and would otherwise be taken into the escape. The surrogate must read back as
        // U+FFFD, without the NULs at the end.
        ASSERT_TRUE(m_registry.set_raw(user, kKey, "Unpaired", reg::kRegSz,
                                       units_to_bytes(std::u16string(u"a\xd800"
                                                                     u"b\0\0",
                                                                     5))));
        // The odd byte is dropped.
        ASSERT_TRUE(m_registry.set_raw(user, kKey, "NoNul", reg::kRegSz, {'h', 0, 'i', 0, '!'}));
        // Seven units: a, two NULs, b, three NULs. The empty string in the middle must not end the
        // list: both inner NULs turn into line breaks and the trailing ones go, giving "a\n\nb".
        ASSERT_TRUE(m_registry.set_raw(user, kKey, "MultiNuls", reg::kRegMultiSz,
                                       units_to_bytes(std::u16string(u"a\0\0b\0\0\0", 7))));
        // Counted last, so that handles used while writing the values are not mistaken for ones
        // the reads leave open.
        m_handles_before = handles_before_reads();
    }

    testing::TestPrefix m_prefix;
    testing::RegistryFixture m_registry{m_prefix};
    size_t m_handles_before = 0;
};

TEST(RegistryRootFromName, AcceptsOnlyTheExactRootNames)
{
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CLASSES_ROOT"), reg::kHkeyClassesRoot);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CURRENT_USER"), reg::kHkeyCurrentUser);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_LOCAL_MACHINE"), reg::kHkeyLocalMachine);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_USERS"), reg::kHkeyUsers);
    EXPECT_EQ(utils::registry::registry_root_from_name("HKEY_CURRENT_CONFIG"), reg::kHkeyCurrentConfig);
    // Other case, short forms, a trailing space and a real root outside the five all give no root.
    // Callers see this as an absent value, not as an error.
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
    // The path is written in other case than kKey, and "text" differs from the stored "Text": key
    // and value names ignore case, unlike root names.
    for (const auto& c : cases)
        EXPECT_EQ(utils::registry::read_registry_string("HKEY_CURRENT_USER", "SOFTWARE\\velk\\probe", c.name),
                  c.expected)
            << c.name;
    EXPECT_TRUE(log.lines().empty());
    // The handle count is back where it started after all reads, among them the long one that does
    // not fit the first buffer.
    EXPECT_EQ(open_handles(), m_handles_before);
}

// The line tells which step failed. A key that cannot be opened is reported with its root and
// path; a value that cannot be read is reported with a system error, 2 when it is missing and 222
// when its type is not a string type.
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
        // A new capture for each case, so the lines compared belong to that read alone.
        testing::LogCapture log;
        EXPECT_EQ(utils::registry::read_registry_string(c.root, c.path, c.name), std::nullopt) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
    // Failed reads must give back their handles too, including those where the key was opened and
    // the value then refused.
    EXPECT_EQ(open_handles(), m_handles_before);
}

// The installed test takes the text before the first comma as the value name and asks whether that
// value reads as a string. With "Path,App" and no Path the answer is false even though App exists;
// ",Path" starts with an empty name and so asks for the default value.
TEST_F(RegistryTest, InstalledTestLooksAtTheFirstListedValueOnly)
{
    const auto machine = RegistryHive::LocalMachine;
    ASSERT_TRUE(m_registry.set_string(machine, "Software\\VELK\\Installed", "Path", ""));
    ASSERT_TRUE(m_registry.set_string(machine, "Software\\VELK\\Installed", "App", "x.exe"));
    ASSERT_TRUE(m_registry.set_dword(machine, "Software\\VELK\\DwordPath", "Path", 1));
    ASSERT_TRUE(m_registry.set_string(machine, "Software\\VELK\\NoPath", "App", "x.exe"));
    ASSERT_TRUE(m_registry.set_string(machine, "Software\\VELK\\DefaultOnly", "", "default"));
    // Stored where 32-bit programs are redirected to. The row asks for the path without
    // Wow6432Node, and must not find it.
    ASSERT_TRUE(m_registry.set_string(machine, "Software\\Wow6432Node\\VELK\\Installed32", "Path", "C:\\x86"));

    // Fills the fields that do not vary between cases, leaving root, path and value names to the
    // table.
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
    // Unlike read_registry_string, this check stays silent for rows that are not installed, so
    // looking for many products does not fill the log with errors.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(open_handles(), m_handles_before);
}

// Backslashes and quotes inside strings are escaped, so one backslash in the path shows as two in
// the text; the four in the literals here are C++ escaping on top of that.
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
