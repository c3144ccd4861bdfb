// The registry calls answered from a Wine prefix's hive files.
#include <gtest/gtest.h>

#include "hive_writer.h"
#include "platform/registry.h"
#include "platform/wine/registry_wine.h"
#include "platform/wine/registry_wine_testing.h"
#include "test_support.h"

namespace velk {
namespace {

namespace reg = platform::registry;
using hive_writer::HiveFile;
using hive_writer::HiveKind;

// Each test gets its own empty prefix folder and a registry that looks there. Tests lay down hive
// files first and then ask for values through the registry calls.
class WineRegistryTest : public ::testing::Test {
protected:
    WineRegistryTest()
        : m_registry([this] { return m_prefix.path(); })
    {
    }

    // The hive starts out empty, so a second call for the same file replaces its contents instead
    // of adding to them. A failed ASSERT leaves just this helper; the calling test runs on.
    void write_hive(const std::string& file, HiveKind kind, const std::function<void(HiveFile&)>& fill)
    {
        HiveFile hive(kind);
        fill(hive);
        ASSERT_TRUE(hive.save(m_prefix / file));
    }

    // The REG_SZ text of a value, or the error code.
    std::variant<std::u16string, std::uint32_t> read_string(reg::KeyHandle root, const char16_t* path,
                                                            const char16_t* name)
    {
        reg::KeyHandle key = 0;
        if (auto status = m_registry.open_key(root, path, 0, reg::kKeyRead, &key); status != reg::kErrorSuccess)
            return status;
        // Room for 127 characters and the NUL; longer text would come back as kErrorMoreData.
        std::uint8_t buffer[256];
        std::uint32_t size = sizeof(buffer);
        std::uint32_t type = 0;
        auto status = m_registry.query_value(key, name, &type, buffer, &size);
        // The key is closed before the status is looked at, so a failed query leaves no handle
        // behind to upset the tests that count them.
        EXPECT_EQ(m_registry.close_key(key), reg::kErrorSuccess);
        if (status != reg::kErrorSuccess)
            return status;
        EXPECT_EQ(type, reg::kRegSz);
        // size is in bytes and includes the NUL: "user" takes 10, and 10 / 2 - 1 gives its 4
        // characters.
        return std::u16string(reinterpret_cast<const char16_t*>(buffer), size / 2 - 1);
    }

    // Declared ahead of m_registry, so the folder exists before the registry that asks for its
    // path and is removed after it.
    testing::TempDir m_prefix;
    reg::WineRegistry m_registry;
};

using Answer = std::variant<std::u16string, std::uint32_t>;

TEST_F(WineRegistryTest, MapsThePredefinedRootsToHivesAsWineDoes)
{
    // Software\VELK\App holds a different text in each of the three files, so the answer tells
    // which hive was read.
    write_hive("system.reg", HiveKind::LocalMachine, [](HiveFile& hive) {
        hive.set_string("Software\\VELK\\App", "Where", "machine");
        hive.set_string("Software\\Classes\\.velk", "", "classes");
        hive.set_string("System\\ControlSet001\\Hardware Profiles\\Current\\Software", "Where", "config");
    });
    write_hive("user.reg", HiveKind::CurrentUser,
               [](HiveFile& hive) { hive.set_string("Software\\VELK\\App", "Where", "user"); });
    write_hive("userdef.reg", HiveKind::CurrentUser,
               [](HiveFile& hive) { hive.set_string("Software\\VELK\\App", "Where", "default user"); });

    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software\\VELK\\App", u"Where"), Answer(u"machine"));
    EXPECT_EQ(read_string(reg::kHkeyCurrentUser, u"Software\\VELK\\App", u"Where"), Answer(u"user"));
    // The name is the SID that the writer puts in the header of a CurrentUser hive. The other SID
    // tried below, S-1-5-18, leads to no key.
    EXPECT_EQ(read_string(reg::kHkeyUsers, u"S-1-5-21-0-0-0-1000\\Software\\VELK\\App", u"Where"), Answer(u"user"));
    EXPECT_EQ(read_string(reg::kHkeyUsers, u".DEFAULT\\Software\\VELK\\App", u"Where"), Answer(u"default user"));
    // HKEY_CLASSES_ROOT is the Software\Classes key of system.reg, and a null name asks for the
    // default value.
    EXPECT_EQ(read_string(reg::kHkeyClassesRoot, u".velk", nullptr), Answer(u"classes"));
    EXPECT_EQ(read_string(reg::kHkeyCurrentConfig, u"Software", u"Where"), Answer(u"config"));
    EXPECT_EQ(read_string(reg::kHkeyUsers, u"S-1-5-18\\Software", u"Where"), Answer(reg::kErrorFileNotFound));

    reg::KeyHandle key = 0;
    EXPECT_EQ(m_registry.open_key(reg::kHkeyPerformanceData, u"", 0, reg::kKeyRead, &key), reg::kErrorInvalidHandle);
    // Neither the refused open nor the reads before it, failed ones included, may leave a handle
    // behind.
    EXPECT_EQ(reg::open_handle_count(m_registry), 0u);
}

TEST_F(WineRegistryTest, NamesCompareWithoutCaseAndThe32BitNodeIsNotRedirected)
{
    write_hive("system.reg", HiveKind::LocalMachine, [](HiveFile& hive) {
        hive.set_string("Software\\VELK\\Taborin2025", "Path", "C:\\Taborin");
        hive.set_string("Software\\Wow6432Node\\VELK\\Only32", "Path", "C:\\Only32");
    });
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"SOFTWARE\\velk\\TABORIN2025", u"PATH"), Answer(u"C:\\Taborin"));
    // A trailing backslash is ignored. A leading one, tried at the end of this test, is a bad path
    // name and not just a missing key.
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software\\VELK\\Taborin2025\\", u"path"), Answer(u"C:\\Taborin"));
    // A 32-bit installer's key sits under Wow6432Node; the native view does not look there.
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software\\VELK\\Only32", u"Path"), Answer(reg::kErrorFileNotFound));
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software\\Wow6432Node\\VELK\\Only32", u"Path"),
              Answer(u"C:\\Only32"));
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software\\VELK\\Taborin2025", u"Missing"),
              Answer(reg::kErrorFileNotFound));
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"\\Software\\VELK", u"Path"), Answer(reg::kErrorBadPathname));
}

TEST_F(WineRegistryTest, AMissingOrForeignHiveIsAnEmptyRegistry)
{
    reg::KeyHandle key = 0;
    // The root of a hive opens even though its file does not exist; it is the keys below that are
    // not found.
    ASSERT_EQ(m_registry.open_key(reg::kHkeyCurrentUser, u"", 0, reg::kKeyRead, &key), reg::kErrorSuccess);
    EXPECT_EQ(m_registry.close_key(key), reg::kErrorSuccess);
    EXPECT_EQ(read_string(reg::kHkeyCurrentUser, u"Software", u"x"), Answer(reg::kErrorFileNotFound));

    // The text does contain the key and value asked for, so it is the header that keeps them from
    // being read.
    testing::write_file(m_prefix / "user.reg", "REGEDIT4\n\n[Software\\\\VELK]\n\"Path\"=\"x\"\n");
    EXPECT_EQ(read_string(reg::kHkeyCurrentUser, u"Software\\VELK", u"Path"), Answer(reg::kErrorFileNotFound));
    std::filesystem::create_directory(m_prefix / "system.reg");  // unreadable as a file
    EXPECT_EQ(read_string(reg::kHkeyLocalMachine, u"Software", u"x"), Answer(reg::kErrorFileNotFound));
}

TEST_F(WineRegistryTest, QueryValueSizesTheBufferLikeWindows)
{
    write_hive("user.reg", HiveKind::CurrentUser, [](HiveFile& hive) {
        hive.set_string("Software\\App", "Text", "abc");
        hive.set_dword("Software\\App", "Number", 7);
        hive.set_string("Software\\App", "", "default");
    });
    reg::KeyHandle key = 0;
    ASSERT_EQ(m_registry.open_key(reg::kHkeyCurrentUser, u"Software\\App", 0, reg::kKeyRead, &key), reg::kErrorSuccess);

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Without a buffer the call succeeds and reports how many bytes are needed.
    EXPECT_EQ(m_registry.query_value(key, u"Text", &type, nullptr, &size), reg::kErrorSuccess);
    EXPECT_EQ(type, reg::kRegSz);
    EXPECT_EQ(size, 8u);  // three characters and the NUL, in UTF-16

    std::uint8_t small[4] = {};
    size = sizeof(small);
    type = 0;
    // A buffer that is too small is an error, yet size and type are still filled in, so a caller
    // can allocate 8 bytes and ask again. Both were reset beforehand to show that this call sets
    // them.
    EXPECT_EQ(m_registry.query_value(key, u"text", &type, small, &size), reg::kErrorMoreData);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, reg::kRegSz);

    std::uint8_t exact[8] = {};
    size = sizeof(exact);
    EXPECT_EQ(m_registry.query_value(key, u"Text", nullptr, exact, &size), reg::kErrorSuccess);
    EXPECT_EQ(std::vector<std::uint8_t>(exact, exact + 8), (std::vector<std::uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));

    std::uint8_t number[16] = {};
    size = sizeof(number);
    EXPECT_EQ(m_registry.query_value(key, u"Number", &type, number, &size), reg::kErrorSuccess);
    EXPECT_EQ(type, reg::kRegDword);
    // size goes in as the room in the buffer, 16, and comes back as the length of the data, 4.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(number[0], 7);

    size = 0;
    EXPECT_EQ(m_registry.query_value(key, nullptr, &type, nullptr, &size), reg::kErrorSuccess);
    // "default" has 7 characters; with the NUL that is 8 units or 16 bytes.
    EXPECT_EQ(size, 16u);
    // A buffer without a size is refused, since nothing says how much fits.
    EXPECT_EQ(m_registry.query_value(key, u"Text", &type, exact, nullptr), reg::kErrorInvalidParameter);
    EXPECT_EQ(m_registry.query_value(key, u"Absent", &type, nullptr, &size), reg::kErrorFileNotFound);

    EXPECT_EQ(m_registry.close_key(key), reg::kErrorSuccess);
    // Once closed, a handle is invalid for closing again, for queries and as the parent of another
    // open.
    EXPECT_EQ(m_registry.close_key(key), reg::kErrorInvalidHandle);
    EXPECT_EQ(m_registry.query_value(key, u"Text", &type, nullptr, &size), reg::kErrorInvalidHandle);
    EXPECT_EQ(m_registry.open_key(key, u"Sub", 0, reg::kKeyRead, &key), reg::kErrorInvalidHandle);
}

TEST_F(WineRegistryTest, EveryOpenReadsTheHiveAfreshAndAHandleKeepsWhatItOpened)
{
    write_hive("user.reg", HiveKind::CurrentUser,
               [](HiveFile& hive) { hive.set_string("Software\\App", "Path", "first"); });
    reg::KeyHandle parent = 0;
    ASSERT_EQ(m_registry.open_key(reg::kHkeyCurrentUser, u"Software", 0, reg::kKeyRead, &parent), reg::kErrorSuccess);
    reg::KeyHandle before = 0;
    ASSERT_EQ(m_registry.open_key(parent, u"App", 0, reg::kKeyRead, &before), reg::kErrorSuccess);

    // This replaces the whole file while parent and before are still open.
    write_hive("user.reg", HiveKind::CurrentUser,
               [](HiveFile& hive) { hive.set_string("Software\\App", "Path", "second"); });
    EXPECT_EQ(read_string(reg::kHkeyCurrentUser, u"Software\\App", u"Path"), Answer(u"second"));

    std::uint8_t buffer[32];
    std::uint32_t size = sizeof(buffer);
    // before was opened ahead of the rewrite and still answers with the old text: a handle keeps
    // the values it found on opening, and a query does not go back to the file.
    ASSERT_EQ(m_registry.query_value(before, u"Path", nullptr, buffer, &size), reg::kErrorSuccess);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), size / 2 - 1), u"first");
    // These are parent and before; read_string has closed its own.
    EXPECT_EQ(reg::open_handle_count(m_registry), 2u);
    EXPECT_EQ(m_registry.close_key(before), reg::kErrorSuccess);
    EXPECT_EQ(m_registry.close_key(parent), reg::kErrorSuccess);
    // Closing a predefined root succeeds although it was never opened, and it does not disturb the
    // count.
    EXPECT_EQ(m_registry.close_key(reg::kHkeyCurrentUser), reg::kErrorSuccess);
    EXPECT_EQ(reg::open_handle_count(m_registry), 0u);
}

TEST(SystemRegistry, ReadsThePrefixThatWineprefixNames)
{
    testing::TestPrefix prefix;
    HiveFile hive(HiveKind::LocalMachine);
    hive.set_string("Software\\VELK\\App", "Path", "here");
    ASSERT_TRUE(hive.save_to_prefix(prefix.root()));

    // No folder is passed in here, so the registry has to find the test's prefix by itself.
    auto& registry = reg::system_registry();
    reg::KeyHandle key = 0;
    ASSERT_EQ(registry.open_key(reg::kHkeyLocalMachine, u"Software\\VELK\\App", 0, reg::kKeyRead, &key),
              reg::kErrorSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(registry.query_value(key, u"Path", nullptr, nullptr, &size), reg::kErrorSuccess);
    // "here" and its NUL are 5 units, so 10 bytes.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(registry.close_key(key), reg::kErrorSuccess);
}

// The message is compared in full, with its final stop and the code repeated in decimal behind it,
// so a change in wording fails here.
TEST(RegistryErrorText, ReadsAsWindowsShowsIt)
{
    EXPECT_EQ(reg::error_text(2), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(reg::error_text(222), "The file type being saved or retrieved has been blocked. (os error 222)");
    EXPECT_EQ(reg::error_text(234), "More data is available. (os error 234)");
}

}  // namespace
}  // namespace velk
