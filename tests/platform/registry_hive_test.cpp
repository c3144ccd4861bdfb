// Wine's hive text format: the reader against text as wine writes it, and the writer
// against the same text, byte for byte.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "hive_writer.h"
#include "platform/registry_text.h"
#include "platform/wine/registry_hive.h"
#include "test_support.h"

namespace velk {
namespace {

namespace hive = platform::registry_hive;
using hive_writer::HiveFile;
using hive_writer::HiveKind;

// Registry data holds text as UTF-16, low byte first, closed by a NUL unit: u"a" becomes 61 00 00
// 00, and empty text still yields the two bytes of the NUL. Text that already ends in a NUL gets a
// second one, which closes the list in the multi-string expectations below.
std::vector<std::uint8_t> utf16(std::u16string_view text, bool terminated = true)
{
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (terminated) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

// Both ends are included, so byte_range(0, 0x2f) gives 48 bytes. The counter is an int because an
// 8-bit one would wrap before it could pass a last of 0xff.
std::vector<std::uint8_t> byte_range(int first, int last)
{
    std::vector<std::uint8_t> bytes;
    for (int b = first; b <= last; ++b)
        bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// What wine 8.0 wrote for `reg add` of each value type (the excerpt in the platform notes,
// with the elided bytes filled in), under a system.reg header.
const std::string kWineSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Vendor\\\\App] 1797222658\n"
    "#time=1dd8b83ea7f64ac\n"
    "@=\"default value\"\n"
    "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n"
    "\"Dw\"=dword:12345678\n"
    "\"Empty\"=\"\"\n"
    "\"Exp\"=str(2):\"%SystemRoot%\\\\x\"\n"
    "\"Multi\"=str(7):\"one\\0two\\0three\\0\"\n"
    "\"Qw\"=hex(b):88,77,66,55,44,33,22,11\n"
    "\"Str\"=\"C:\\\\Program Files\\\\App \\\"q\\\" \\xe9 \\x4e2d\"\n";

// Turns a FILETIME, in 100 ns ticks since 1601, into a time for set_write_time. It must not lie
// before 1970: the subtraction is unsigned and would wrap.
std::chrono::system_clock::time_point time_of_filetime(std::uint64_t filetime)
{
    auto ticks_since_1970 = filetime - hive::filetime_from_unix_seconds(0);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(ticks_since_1970 * 100)));
}

// Case is ignored and the first match wins. The result points into the caller's vector, which has
// to outlive it; nullptr means there is no such value.
const hive::Value* find_value(const std::vector<hive::Value>& values, std::u16string_view name)
{
    for (const auto& value : values)
        if (platform::registry_text::equal_ignoring_case(value.name, name))
            return &value;
    return nullptr;
}

TEST(HiveReader, ReadsEveryValueTypeAsWineWritesIt)
{
    auto contents = hive::find_key(kWineSystemReg, {u"software", u"VENDOR", u"app"});
    ASSERT_TRUE(contents.exists);
    // The exact count shows that neither #arch nor #time was taken for a value; the lookups below
    // would not notice an extra one.
    ASSERT_EQ(contents.values.size(), 8u);

    struct Expected {
        std::u16string name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // A number in brackets is hexadecimal, so hex(b) is type 11. dword:12345678 is a number and
    // lands low byte first as 78 56 34 12, while hex bytes keep the order they are written in.
    // Multi spells out its length of 14, since a plain literal would end at the first NUL.
    const Expected expected[] = {
        {u"", 1, utf16(u"default value")},
        {u"bin", 3, byte_range(0, 0x2f)},
        {u"DW", 4, {0x78, 0x56, 0x34, 0x12}},
        {u"Empty", 1, utf16(u"")},
        {u"Exp", 2, utf16(u"%SystemRoot%\\x")},
        {u"Multi", 7, utf16(std::u16string(u"one\0two\0three\0", 14))},
        {u"Qw", 11, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {u"Str", 1, utf16(u"C:\\Program Files\\App \"q\" \u00e9 \u4e2d")},
    };
    for (const auto& want : expected) {
        const auto* value = find_value(contents.values, want.name);
        ASSERT_NE(value, nullptr) << platform::registry_text::utf16_to_utf8(want.name);
        EXPECT_EQ(value->type, want.type) << platform::registry_text::utf16_to_utf8(want.name);
        EXPECT_EQ(value->data, want.data) << platform::registry_text::utf16_to_utf8(want.name);
    }
}

// The last two checks take the valid header away: substr(24) skips its 23 characters and the
// newline, so in the first of them just the version digit differs.
TEST(HiveReader, KeyExistenceFollowsBlocksAndTheirParents)
{
    EXPECT_TRUE(hive::find_key(kWineSystemReg, {}).exists);
    // Vendor has no block of its own. It exists because App lies below it, and so it has no
    // values.
    EXPECT_TRUE(hive::find_key(kWineSystemReg, {u"Software", u"Vendor"}).exists);
    EXPECT_TRUE(hive::find_key(kWineSystemReg, {u"Software", u"Vendor"}).values.empty());
    // Path components compare whole: Ap begins App but names no key.
    EXPECT_FALSE(hive::find_key(kWineSystemReg, {u"Software", u"Vendor", u"Ap"}).exists);
    EXPECT_FALSE(hive::find_key(kWineSystemReg, {u"Software", u"Vendor", u"App", u"Sub"}).exists);
    // Without the exact header wineserver ignores the file, and so do we.
    EXPECT_FALSE(hive::find_key("WINE REGISTRY Version 1\n" + kWineSystemReg.substr(24), {u"Software"}).exists);
    EXPECT_FALSE(hive::find_key("", {u"Software"}).exists);
}

TEST(HiveReader, DecodesWineEscapes)
{
    struct Case {
        std::string text;  // between the quotes
        std::u16string decoded;
    };
    // \x takes up to four hex digits and an octal escape up to three, hence the padding: \0011 is
    // the unit 1 followed by the character 1, while in a\0b the octal digits end at b without any.
    const Case cases[] = {
        {R"(\x00e91abc)", u"\u00e91abc"},  // padded so the next hex digit is not eaten
        {R"(\xd83d\xde00)", u"\xd83d\xde00"},  // a pair, as written for U+1F600
        {"caf\xc3\xa9 \xe4\xb8\xad", u"caf\u00e9 \u4e2d"},  // raw UTF-8 is accepted
        {R"(a\0b\0011)", std::u16string(u"a\0b\x01"
                                        u"1",
                                        5)},  // octal, padded before a digit
        {R"(\a\b\t\n\v\f\r\e)", u"\a\b\t\n\v\f\r\x1b"},
        {R"(\q\\\"\[\])", u"q\\\"[]"},  // other escapes stand for the character
        {R"(\xzz)", u"xzz"},  // \x without digits is an x
        {"a\xff\xc3(b", u"a(b"},  // bytes that form no character are dropped
    };
    for (const auto& c : cases) {
        auto decoded = hive::decode_string(c.text + "\" tail", '"');
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(decoded->text, c.decoded) << c.text;
        // The count includes the closing quote but not the tail, so a caller can go on parsing
        // right behind the string: \xzz has 4 bytes and uses 5.
        EXPECT_EQ(decoded->used, c.text.size() + 1) << c.text;
    }
    // Input that runs out before the delimiter is no string at all, rather than a shortened one.
    EXPECT_FALSE(hive::decode_string("no end", '"'));
    EXPECT_FALSE(hive::decode_string(R"(ends in a backslash\)", '"'));
}

TEST(HiveReader, EncodingRoundTripsAwkwardText)
{
    // Digits and hex letters stand right behind characters that need an escape, where a short
    // escape would swallow them. The literals are split for the same reason: C++ itself would read
    // \0 followed by 1 as one character.
    const std::u16string samples[] = {std::u16string(u"\0"
                                                     u"1\x01"
                                                     u"7\x1f"
                                                     u"8",
                                                     6),
                                      u"\u00e9a\u00e9g\u4e2d\u4e2dF", u"\xd83d\xde00!",
                                      u"quote \" backslash \\ [brackets]", u"\t\n\r\x1b"};
    for (const auto& sample : samples) {
        // The pair holds the characters to escape besides the backslash: quotes for names and text
        // of values, brackets for key paths.
        for (std::string_view escaped : {std::string_view("\"\""), std::string_view("[]")}) {
            char delimiter = escaped[0] == '"' ? '"' : ']';
            std::string encoded = hive::encode_string(sample, escaped);
            auto decoded = hive::decode_string(encoded + delimiter, delimiter);
            ASSERT_TRUE(decoded) << encoded;
            EXPECT_EQ(decoded->text, sample) << encoded;
            for (unsigned char c : encoded)
                EXPECT_TRUE(c >= 32 && c < 127) << encoded;
        }
    }
    // The 1 is a hex digit, so the escape is padded to four digits; before z the short form is
    // enough.
    EXPECT_EQ(hive::encode_string(u"\u00e91", "\"\""), "\\x00e91");
    EXPECT_EQ(hive::encode_string(u"\u00e9z", "\"\""), "\\xe9z");
    // Unpadded, \0 and the 7 would read back as the single unit 7.
    EXPECT_EQ(hive::encode_string(std::u16string(u"\0"
                                                 u"7",
                                                 2),
                                  "\"\""),
              "\\0007");
    EXPECT_EQ(hive::encode_string(u"[\"]", "[]"), "\\[\"\\]");
}

TEST(HiveReader, SkipsMalformedLinesAndKeepsTheRest)
{
    // Orphan comes before any key, 123456789 has nine hex digits and overflows 32 bits, 300
    // overflows a byte, and Cut announces a continuation that never comes. AfterBrokenKey must be
    // dropped too, not added to App, the last key that parsed.
    const std::string text = "WINE REGISTRY Version 2\r\n"
                             "\"Orphan\"=\"value before any key\"\r\n"
                             "[Software\\\\App] 1\r\n"
                             "\"Good\"=\"kept\"\r\n"
                             "\"NoEnd\"=\"unterminated\r\n"
                             "\"BadDword\"=dword:zz\r\n"
                             "\"BigDword\"=dword:123456789\r\n"
                             "\"BadHex\"=hex:1,2,300\r\n"
                             "\"BadType\"=hex(zz):00\r\n"
                             "\"Unknown\"=qword:1\r\n"
                             "\"NoEquals\" \"x\"\r\n"
                             "garbage line\r\n"
                             "    \"Indented\"=hex(0):01,\\\r\n"
                             "      02 , 03\r\n"
                             "[Software\\\\Broken\r\n"
                             "\"AfterBrokenKey\"=\"ignored\"\r\n"
                             "[SOFTWARE\\\\app] 2\r\n"
                             "\"good\"=str:\"replaced by a later block\"\r\n"
                             "\"Multi\"=str(7):\"a\\0b\\0\"\r\n"
                             "\"Cut\"=hex:01,\\\r\n";
    auto contents = hive::find_key(text, {u"Software", u"App"});
    ASSERT_TRUE(contents.exists);
    std::vector<std::u16string> names;
    for (const auto& value : contents.values)
        names.push_back(value.name);
    // The block [SOFTWARE\\app] is the same key again: its good replaces the data of Good, while
    // the name keeps its first spelling.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Good", u"Indented", u"Multi"}));
    EXPECT_EQ(find_value(contents.values, u"good")->data, utf16(u"replaced by a later block"));
    // hex(0) sets type 0 instead of the 3 of a bare hex. Indentation, blanks around a comma and a
    // continued line do no harm.
    EXPECT_EQ(find_value(contents.values, u"Indented")->type, 0u);
    EXPECT_EQ(find_value(contents.values, u"Indented")->data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(find_value(contents.values, u"Multi")->data, utf16(std::u16string(u"a\0b\0", 4)));
    EXPECT_FALSE(hive::find_key(text, {u"Software", u"Broken"}).exists);
}

// Values are set in the reverse of the expected order, so the texts match only if the writer sorts
// by name, with the unnamed value first.
TEST(HiveWriter, WritesValuesExactlyAsWineDoes)
{
    HiveFile file(HiveKind::LocalMachine);
    // The stamp appears twice in the text: as Unix seconds behind the key, 1797222658, and as a
    // hexadecimal FILETIME behind #time=.
    file.set_write_time(time_of_filetime(0x1dd8b83ea7f64ac));
    const std::string key = "Software\\Vendor\\App";
    file.set_string(key, "Str", "C:\\Program Files\\App \"q\" \u00e9 \u4e2d");
    file.set_raw(key, "Qw", platform::registry::kRegQword, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    file.set_multi_string(key, "Multi", {"one", "two", "three"});
    file.set_expand_string(key, "Exp", "%SystemRoot%\\x");
    file.set_string(key, "Empty", "");
    file.set_dword(key, "Dw", 0x12345678);
    // 48 bytes are too many for one line: 23 are written, then a backslash, then the other 25 on
    // an indented line.
    file.set_binary(key, "Bin", byte_range(0, 0x2f));
    file.set_string(key, "", "default value");
    EXPECT_EQ(file.text(), kWineSystemReg);
}

TEST(HiveWriter, LoadingAndSavingAWineFileKeepsItByteForByte)
{
    testing::TempDir dir;
    testing::write_file(dir / "system.reg", kWineSystemReg);
    // No write time is set here, so the stamps in the copy have to come from the loaded file.
    auto loaded = HiveFile::load(dir / "system.reg", HiveKind::LocalMachine);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(loaded.value().save(dir / "copy.reg"));
    EXPECT_EQ(testing::read_file(dir / "copy.reg"), kWineSystemReg);
}

TEST(HiveWriter, OrdersKeysLikeTheRegistryAndOmitsImpliedParents)
{
    HiveFile file(HiveKind::CurrentUser);
    file.set_write_time(time_of_filetime(hive::filetime_from_unix_seconds(100)));
    file.set_string("Software\\b", "v", "1");
    file.create_key("Software\\A");  // gets a subkey below: implied by it, not written
    file.set_dword("Software\\A\\Sub", "v", 2);
    file.set_string("software\\a\\sub", "V", "3");  // same key and value, other case: replaces
    file.create_key("Software\\Empty");  // no values, no subkeys: written
    file.set_string("Software\\a_", "v", "4");  // '_' sorts after letters once folded to lower case
    file.set_string("Software\\Wow6432Node\\VELK\\X", "Path", "");
    // Keys and values keep the spelling they were first given: v stays v although the later call
    // said V and turned the number into a string. Wow6432Node and VELK get no block, as the key
    // below implies them.
    EXPECT_EQ(file.text(), "WINE REGISTRY Version 2\n"
                           ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                           "\n#arch=win64\n"
                           "\n[Software\\\\A\\\\Sub] 100\n#time=19db1df10d94a00\n\"v\"=\"3\"\n"
                           "\n[Software\\\\a_] 100\n#time=19db1df10d94a00\n\"v\"=\"4\"\n"
                           "\n[Software\\\\b] 100\n#time=19db1df10d94a00\n\"v\"=\"1\"\n"
                           "\n[Software\\\\Empty] 100\n#time=19db1df10d94a00\n"
                           "\n[Software\\\\Wow6432Node\\\\VELK\\\\X] 100\n#time=19db1df10d94a00\n\"Path\"=\"\"\n");

    EXPECT_TRUE(file.remove_value("SOFTWARE\\B", "V"));
    EXPECT_FALSE(file.remove_value("Software\\b", "v"));
    // A key goes together with its subkeys; a_ merely begins with the same letter and has to stay.
    EXPECT_TRUE(file.remove_key("software\\a"));
    EXPECT_FALSE(file.remove_key("Software\\A"));
    auto text = file.text();
    EXPECT_EQ(text.find("Sub"), std::string::npos);
    EXPECT_NE(text.find("[Software\\\\a_]"), std::string::npos);
    // b has lost its last value but is still a key. The blank line right behind #time shows that
    // its block is empty.
    EXPECT_NE(text.find("[Software\\\\b] 100\n#time=19db1df10d94a00\n\n"), std::string::npos);
}

TEST(HiveWriter, UpdatesAnExistingPrefixFileInPlace)
{
    testing::TempDir prefix;
    // The folder has no user.reg yet. That loads as an empty hive, not as an error, so the first
    // save can create the file.
    auto empty = HiveFile::load_from_prefix(prefix.path(), HiveKind::CurrentUser);
    ASSERT_TRUE(empty) << empty.error().message();
    empty.value().set_string("Software\\VELK\\One", "Path", "C:\\One");
    ASSERT_TRUE(empty.value().save_to_prefix(prefix.path()));

    // The second hive starts from the saved file, which is how One is carried along when Two is
    // added.
    auto again = HiveFile::load_from_prefix(prefix.path(), HiveKind::CurrentUser);
    ASSERT_TRUE(again);
    again.value().set_string("Software\\VELK\\Two", "Path", "C:\\Two");
    ASSERT_TRUE(again.value().save_to_prefix(prefix.path()));

    auto text = testing::read_file(prefix / "user.reg");
    auto one = hive::find_key(text, {u"Software", u"VELK", u"One"});
    auto two = hive::find_key(text, {u"Software", u"VELK", u"Two"});
    ASSERT_EQ(one.values.size(), 1u);
    EXPECT_EQ(one.values[0].data, utf16(u"C:\\One"));
    ASSERT_EQ(two.values.size(), 1u);
    // Only the hive itself is left in the folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prefix.path()), std::filesystem::directory_iterator()),
              1);

    // Unlike a missing file, one with another header is refused. The registry calls differ here:
    // they treat such a file as an empty hive.
    testing::write_file(prefix / "system.reg", "REGEDIT4\n");
    auto rejected = HiveFile::load_from_prefix(prefix.path(), HiveKind::LocalMachine);
    ASSERT_FALSE(rejected);
    EXPECT_NE(rejected.error().message().find("not a Wine registry file"), std::string::npos);
}

}  // namespace
}  // namespace velk
