// The container reader: end records, ZIP64, directory and local headers, names, attributes,
// and the layouts it refuses before any data is read.
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "fixture_content.h"
#include "os_error_text.h"
#include "zip/byte_source.h"
#include "zip/decoder.h"
#include "zip/entry_reader.h"
#include "zip/records.h"
#include "zip_builder.h"
#include "zip_test_helpers.h"

namespace velk::testing {
namespace {

std::string error_of(const Result<zip::ZipArchive>& result)
{
    return result.is_error() ? result.error().message() : "(opened)";
}

TEST(ZipArchive, FindsTheEndRecordBehindCommentsAndPadding)
{
    std::string fake_end_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    struct Case {
        const char* label;
        std::string comment;
        std::string padding;
    } cases[] = {
        {"no comment", "", ""},
        {"comment", "made for the installer", ""},
        {"comment holding a signature", "before " + fake_end_record + " after", ""},
        {"longest comment", std::string(0xFFFF, 'c'), ""},
        {"padding after the record", "", std::string(7, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = ZipBuilder().file("a.txt", "alpha").file("b.txt", "beta", 8).comment(c.comment).build();
        bytes += c.padding;
        auto archive = open_bytes(bytes);
        ASSERT_TRUE(archive) << archive.error().message();
        ASSERT_EQ(archive.value().entry_count(), 2u);
        EXPECT_EQ(archive.value().entry(1).name, "b.txt");
        EXPECT_EQ(read_entry(archive.value(), 1).value_or("?"), "beta");
    }
}

TEST(ZipArchive, RefusesInputWithoutACentralDirectory)
{
    for (const std::string& bytes : {std::string(), std::string("PK"), std::string(100, 'x'),
                                     ZipBuilder().file("a.txt", "alpha").build().substr(0, 40)}) {
        EXPECT_EQ(error_of(open_bytes(bytes)), "invalid Zip archive: Could not find central directory end");
    }
}

TEST(ZipArchive, ReadsZip64RecordsAndExtraFields)
{
    std::string bytes = ZipBuilder().zip64().file("big.bin", std::string(5000, 'z'), 8).folder("dir/").build();
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_EQ(archive.value().entry_count(), 2u);
    EXPECT_EQ(archive.value().entry(0).uncompressed_size, 5000u);
    EXPECT_EQ(read_entry(archive.value(), 0).value_or("?"), std::string(5000, 'z'));
    EXPECT_TRUE(archive.value().entry(1).is_directory());

    // python's zipfile, made to write every ZIP64 record it knows.
    auto fixture = open_file(zip_fixtures::directory() / "zip64.zip");
    ASSERT_TRUE(fixture) << fixture.error().message();
    auto expected = zip_fixtures::tree();
    ASSERT_EQ(fixture.value().entry_count(), expected.size());
    for (std::size_t i = 0; i < fixture.value().entry_count(); ++i) {
        const auto& entry = fixture.value().entry(i);
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(read_entry(fixture.value(), i).value_or("?"), expected.at(entry.name).value_or(""));
    }
}

TEST(ZipArchive, MissingZip64FieldIsAnError)
{
    ZipEntrySpec entry{.name = "a.txt", .data = "alpha"};
    std::string bytes = ZipBuilder().add(entry).build();
    // Mark the directory's size field as "in the ZIP64 field" without giving that field.
    std::size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    for (int i = 0; i < 4; ++i)
        bytes[directory + 24 + i] = '\xFF';
    EXPECT_EQ(error_of(open_bytes(bytes)), "invalid Zip archive: missing ZIP64 extra field in entry \"a.txt\"");
}

TEST(ZipArchive, DataDescriptorsAndLocalHeadersOfTheirOwnLength)
{
    // Sizes only after the data; the local header also has an extra block the directory lacks.
    ZipEntrySpec first{.name = "first.txt", .data = zip_fixtures::text(3000, 1), .method = 8, .data_descriptor = true};
    ZipEntrySpec second{.name = "second.txt", .data = "second", .data_descriptor = true};
    auto archive = open_bytes(ZipBuilder().zip64().add(first).add(second).build());
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(read_entry(archive.value(), 0).value_or("?"), first.data);
    EXPECT_EQ(read_entry(archive.value(), 1).value_or("?"), "second");

    // bsdtar writes descriptors; Info-ZIP writes local extra fields longer than the central ones.
    for (const char* name : {"bsdtar_descriptors.zip", "infozip.zip"}) {
        SCOPED_TRACE(name);
        auto fixture = open_file(zip_fixtures::directory() / name);
        ASSERT_TRUE(fixture) << fixture.error().message();
        auto expected = zip_fixtures::tree();
        for (std::size_t i = 0; i < fixture.value().entry_count(); ++i) {
            const auto& entry = fixture.value().entry(i);
            if (entry.is_directory() || entry.is_symlink())
                continue;
            EXPECT_EQ(read_entry(fixture.value(), i).value_or("?"), expected.at(entry.name).value_or("")) << entry.name;
        }
    }
}

TEST(ZipArchive, UnixAttributesFromTheTools)
{
    for (const char* name : {"bsdtar_descriptors.zip", "infozip.zip"}) {
        SCOPED_TRACE(name);
        auto archive = open_file(zip_fixtures::directory() / name);
        ASSERT_TRUE(archive) << archive.error().message();
        std::map<std::string, const zip::Entry*> by_name;
        for (std::size_t i = 0; i < archive.value().entry_count(); ++i)
            by_name[archive.value().entry(i).name] = &archive.value().entry(i);
        ASSERT_TRUE(by_name.count("latest.exe") && by_name.count("setup.exe") && by_name.count("docs/"));
        EXPECT_TRUE(by_name["latest.exe"]->is_symlink());
        EXPECT_FALSE(by_name["setup.exe"]->is_symlink());
        EXPECT_EQ(by_name["setup.exe"]->unix_mode.value_or(0) & 07777, 0755u);
        EXPECT_EQ(by_name["docs/readme.txt"]->unix_mode.value_or(0) & 07777, 0644u);
        EXPECT_TRUE(by_name["docs/"]->is_directory());
    }
}

TEST(ZipArchive, EntryKinds)
{
    std::string bytes = ZipBuilder()
                            .add({.name = "link.exe", .data = "target.exe", .unix_mode = 0120777})
                            .add({.name = "tool", .data = "#!", .unix_mode = 0104755})
                            .add({.name = "win\\folder\\", .data = ""})
                            .add({.name = "dos.txt", .data = "dos"})
                            .build();
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    const auto& a = archive.value();
    EXPECT_TRUE(a.entry(0).is_symlink());
    EXPECT_FALSE(a.entry(0).is_directory());
    EXPECT_EQ(a.entry(1).unix_mode, 0104755u);
    EXPECT_FALSE(a.entry(1).is_symlink());
    EXPECT_TRUE(a.entry(2).is_directory());
    EXPECT_FALSE(a.entry(3).unix_mode.has_value());
}

TEST(ZipArchive, DecodesNames)
{
    auto unicode_field = [](const std::string& raw, const std::string& utf8) {
        std::string field;
        std::uint32_t crc = crc32_of(raw);
        std::string data = std::string(1, '\x01') + std::string(reinterpret_cast<const char*>(&crc), 4) + utf8;
        std::uint16_t id = zip::kExtraUnicodePath;
        auto size = static_cast<std::uint16_t>(data.size());
        field.append(reinterpret_cast<const char*>(&id), 2).append(reinterpret_cast<const char*>(&size), 2);
        return field + data;
    };
    struct Case {
        ZipEntrySpec entry;
        std::string expected;
    } cases[] = {
        {{.name = "\x81"
                  "ber\\\x94l.txt"},
         "über\\öl.txt"},
        {{.name = "\xC3\xA9t\xC3\xA9.txt", .flags = zip::kFlagUtf8}, "été.txt"},
        {{.name = "caf\x82.txt", .extra = unicode_field("caf\x82.txt", "Café (unicode).txt")}, "Café (unicode).txt"},
        // A Unicode field made for another name no longer counts.
        {{.name = "caf\x82.txt", .extra = unicode_field("old.txt", "wrong.txt")}, "café.txt"},
        {{.name = "\xB0\xDB.txt", .extra = unicode_field("other", "x.txt")}, "░█.txt"},
    };
    for (const auto& c : cases) {
        auto archive = open_bytes(ZipBuilder().add(c.entry).build());
        ASSERT_TRUE(archive) << archive.error().message();
        EXPECT_EQ(archive.value().entry(0).name, c.expected);
    }
    auto bad = open_bytes(ZipBuilder().add({.name = "bad\xFF.txt", .flags = zip::kFlagUtf8}).build());
    EXPECT_EQ(error_of(bad), "invalid Zip archive: entry name flagged as UTF-8 is not valid UTF-8");
}

TEST(ZipArchive, EncryptedAndUnknownMethodsAreUnsupported)
{
    std::string bytes = ZipBuilder()
                            .add({.name = "secret.txt", .data = "x", .flags = zip::kFlagEncrypted})
                            .add({.name = "aes.txt", .data = "x", .method = 99, .compressed = "x", .flags = 1})
                            .add({.name = "implode.txt", .data = "x", .method = 6, .compressed = "x"})
                            .add({.name = "plain.txt", .data = "x"})
                            .build();
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    const auto& a = archive.value();
    const std::string password = "unsupported Zip archive: Password required to decrypt file";
    const std::string method = "unsupported Zip archive: Compression method not supported";
    EXPECT_EQ(a.check_entry(0).error().message(), password);
    EXPECT_EQ(a.open_entry(0).error().message(), password);
    EXPECT_EQ(a.open_entry(0).error().kind(), ErrorKind::unsupported);
    EXPECT_EQ(a.open_entry(2).error().kind(), ErrorKind::unsupported);
    EXPECT_EQ(a.check_entry(1).error().message(), password);
    EXPECT_EQ(a.check_entry(2).error().message(), method);
    EXPECT_EQ(a.open_entry(2).error().message(), method);
    EXPECT_TRUE(a.check_entry(3));
}

// Memory that cannot be had while the directory is read or an entry decoded is an error of
// the archive or of that entry, never an exception on the caller's (a worker's) thread.
TEST(ZipArchive, OutOfMemoryIsAnErrorOfTheArchiveOrTheEntry)
{
    struct ThrowingSource final : zip::ByteSource {
        std::uint64_t size() const override { return 1000; }
        Result<void> read_at(std::uint64_t, std::span<std::uint8_t>) const override { throw std::bad_alloc(); }
    };
    auto opened = zip::ZipArchive::open(std::make_shared<ThrowingSource>());
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().message(), "not enough memory");
    EXPECT_EQ(opened.error().kind(), ErrorKind::out_of_memory);

    struct ThrowingDecoder final : zip::Decoder {
        Result<std::size_t> read(std::span<std::uint8_t>) override { throw std::bad_alloc(); }
    };
    zip::EntryReader reader(std::make_unique<ThrowingDecoder>(), "setup.exe", 10, 0);
    std::uint8_t buffer[10];
    auto read = reader.read(buffer);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().message(), "not enough memory in entry \"setup.exe\"");
    EXPECT_EQ(read.error().kind(), ErrorKind::out_of_memory);
}

TEST(ZipArchive, RefusesOverlappingAndMisplacedData)
{
    std::string payload = std::string(20000, 'A');
    // Two directory entries sharing one local header and its data: the classic way of making
    // a small archive expand many times over.
    std::string shared = ZipBuilder()
                             .file("one.txt", payload, 8)
                             .add({.name = "two.txt", .data = payload, .method = 8, .share_local_header_of = 0})
                             .build();
    EXPECT_EQ(error_of(open_bytes(shared)), "invalid Zip archive: entries \"one.txt\" and \"two.txt\" overlap");

    // Data that reaches into the next entry's local header.
    std::string bytes = ZipBuilder().file("one.txt", "first entry").file("two.txt", "second entry").build();
    std::size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    std::string overlong = bytes;
    overlong[directory + 20] = 30;  // compressed size of one.txt
    overlong[directory + 24] = 30;  // uncompressed size
    EXPECT_EQ(error_of(open_bytes(overlong)), "invalid Zip archive: entries \"one.txt\" and \"two.txt\" overlap");

    // Data that runs into the central directory.
    std::string into_directory = ZipBuilder().file("only.txt", "short").build();
    std::size_t only = into_directory.find(std::string("PK\x01\x02", 4));
    into_directory[only + 20] = 100;
    into_directory[only + 24] = 100;
    EXPECT_EQ(error_of(open_bytes(into_directory)),
              "invalid Zip archive: data runs into the central directory in entry \"only.txt\"");

    // A local header offset that points at nothing.
    std::string dangling = ZipBuilder().file("only.txt", "short").build();
    std::size_t header = dangling.find(std::string("PK\x01\x02", 4));
    dangling[header + 42] = 5;
    EXPECT_EQ(error_of(open_bytes(dangling)), "invalid Zip archive: Invalid local file header in entry \"only.txt\"");
}

// Local headers are read several at a time where they lie close together; each entry must
// still find its own data, and of several bad headers the one reported is the first in
// directory order even where the headers lie in another order in the file.
TEST(ZipArchive, LocatesEveryEntryAmongCloseAndDistantLocalHeaders)
{
    // Sizes that put some headers a few bytes apart, some just across the distance read at
    // once and some far apart; names of one length so that entries can trade headers below.
    constexpr std::size_t kWindow = std::size_t{16} * 1024;
    const std::size_t sizes[] = {0, 1, 100, kWindow - 30, kWindow, 3, 40000, 5, 0, kWindow + 1, 7};
    constexpr std::size_t kCount = std::size(sizes);
    ZipBuilder builder;
    for (std::size_t i = 0; i < kCount; ++i)
        builder.file("f" + std::to_string(i % 10) + std::to_string(i / 10) + ".bin",
                     std::string(sizes[i], static_cast<char>('a' + i)), i % 2 ? 8 : 0);
    const std::string bytes = builder.build();
    {
        auto archive = open_bytes(bytes);
        ASSERT_TRUE(archive) << archive.error().message();
        for (std::size_t i = 0; i < kCount; ++i)
            EXPECT_EQ(read_entry(archive.value(), i).value_or("?"), std::string(sizes[i], static_cast<char>('a' + i)))
                << i;
    }

    // Directory record i and the offset of the local header it points at.
    std::vector<std::size_t> records;
    for (std::size_t at = bytes.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = bytes.find(std::string("PK\x01\x02", 4), at + 4))
        records.push_back(at);
    ASSERT_EQ(records.size(), kCount);
    auto header_of = [&](const std::string& archive, std::size_t i) {
        return static_cast<std::size_t>(
            zip::load_u32(reinterpret_cast<const std::uint8_t*>(archive.data()) + records[i] + 42));
    };

    // Entries 0 and 8 are both empty, stored and named alike in length: pointing each at the
    // other's local header leaves a valid archive whose headers lie out of directory order.
    ASSERT_EQ(sizes[0], sizes[8]);
    auto swap_headers_of_0_and_8 = [&](std::string& archive) {
        for (std::size_t k = 0; k < 4; ++k)
            std::swap(archive[records[0] + 42 + k], archive[records[8] + 42 + k]);
    };
    struct Case {
        const char* label;
        std::vector<std::size_t> broken;  // entries whose own local header signature is broken
        bool swapped;  // entries 0 and 8 point at each other's local header
        std::string result;
    } cases[] = {
        {"headers out of directory order", {}, true, "(opened)"},
        {"one bad header among close ones",
         {5},
         false,
         "invalid Zip archive: Invalid local file header in entry \"f50.bin\""},
        {"one bad header far from the others",
         {9},
         false,
         "invalid Zip archive: Invalid local file header in entry \"f90.bin\""},
        {"two bad headers", {7, 2}, false, "invalid Zip archive: Invalid local file header in entry \"f20.bin\""},
        // Entry 8's own header, now entry 0's, lies after entry 0's own, now entry 8's.
        {"the bad header first in the directory lies later in the file",
         {0, 8},
         true,
         "invalid Zip archive: Invalid local file header in entry \"f00.bin\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string damaged = bytes;
        for (std::size_t i : c.broken)
            damaged[header_of(bytes, i)] = 'X';
        if (c.swapped)
            swap_headers_of_0_and_8(damaged);
        EXPECT_EQ(error_of(open_bytes(damaged)), c.result);
    }
}

TEST(ZipArchive, RefusesInconsistentEndRecords)
{
    std::string bytes = ZipBuilder().file("a.txt", "alpha").build();
    std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));

    std::string multi_disk = bytes;
    multi_disk[end + 4] = 1;
    EXPECT_EQ(error_of(open_bytes(multi_disk)),
              "unsupported Zip archive: Support for multi-disk files is not implemented");

    std::string too_many = bytes;
    too_many[end + 8] = too_many[end + 10] = 9;
    EXPECT_EQ(error_of(open_bytes(too_many)),
              "invalid Zip archive: Invalid number of entries in the central directory");

    std::string outside = bytes;
    outside[end + 19] = 0x70;  // central directory offset far past the end
    EXPECT_EQ(error_of(open_bytes(outside)), "invalid Zip archive: Invalid central directory size or offset");

    std::string no_entries = ZipBuilder().build();
    auto empty = open_bytes(no_entries);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty.value().entry_count(), 0u);
}

TEST(ZipArchive, ReadsTheWholeCentralDirectory)
{
    // 70,001 entries without ZIP64: the 16-bit count wraps to 4,465, as writers leave it.
    ZipBuilder many;
    for (int i = 0; i < 70001; ++i)
        many.file("f" + std::to_string(i), i == 70000 ? "last" : "");
    auto archive = open_bytes(many.build());
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_EQ(archive.value().entry_count(), 70001u);
    EXPECT_EQ(archive.value().entry(70000).name, "f70000");
    EXPECT_EQ(read_entry(archive.value(), 70000).value_or("?"), "last");

    // End records that undercount: every entry the directory holds is read, and any
    // disagreement refuses the archive instead of quietly dropping entries.
    std::size_t first_record = 46 + std::string("setup.exe").size();
    struct Case {
        const char* label;
        ZipBuilder builder;
        std::string error;
    } cases[] = {
        {"count of 1 with 2 records", ZipBuilder().declare(1),
         "central directory holds 2 entries, its end record counts 1"},
        {"ZIP64 count of 1 with 2 records", ZipBuilder().zip64().declare(1),
         "central directory holds 2 entries, its end record counts 1"},
        {"count and size of 1 with a second record behind", ZipBuilder().declare(1, first_record),
         "central directory records continue past its declared size"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.builder.file("setup.exe", "MZ").file("payload.exe", "MZ other");
        EXPECT_EQ(error_of(open_bytes(c.builder.build())), "invalid Zip archive: " + c.error);
    }
}

TEST(ZipArchive, ArchiveFileErrorsAreSystemErrors)
{
    auto missing = open_file(zip_fixtures::directory() / "no-such-archive.zip");
    EXPECT_EQ(error_of(missing), os_error_text("No such file or directory (os error 2)", 2));
    // Windows refuses to open a folder as a file with "access denied".
    EXPECT_EQ(error_of(open_file(zip_fixtures::directory())), os_error_text("Is a directory (os error 21)", 5));
}

}  // namespace
}  // namespace velk::testing
