// Where file entries go and under which temporary names: clashing names, names shaped like
// another entry's temporary file, names too long for the suffix.
#include <gtest/gtest.h>

#include "zip/extraction_plan.h"
#include "zip/name_encoding.h"
#include "zip_builder.h"
#include "zip_test_helpers.h"

namespace velk::testing {
namespace {

// Adds the names in order, so an entry's index is its position in the list. Names must not be
// empty, because back() is called on each. An error from opening is returned like one from
// planning.
Result<zip::ExtractionPlan> plan_of(const std::vector<std::string>& names)
{
    ZipBuilder builder;
    for (const std::string& name : names)
        builder.file(name, name.back() == '/' ? "" : "data of " + name);
    auto archive = open_bytes(builder.build());
    if (archive.is_error())
        return archive.release_error();
    return zip::ExtractionPlan::create(archive.value());
}

// The placeholder lets a plan that was wrongly accepted show up as an ordinary text mismatch.
std::string error_of(const Result<zip::ExtractionPlan>& plan)
{
    return plan.is_error() ? plan.error().message() : "(planned)";
}

TEST(ExtractionPlan, RefusesNamesThatClash)
{
    // Names are compared after normalizing and without regard to case, but the message quotes the
    // later duplicate as the archive spells it. In a clash of file and folder the file is named,
    // whichever comes first. "a/.." stays inside the destination but leaves a file no name of its
    // own.
    struct Case {
        std::vector<std::string> names;
        std::string error;
    } cases[] = {
        // A name taken twice is how the archive was made: a new download cannot mend it.
        {{"setup.exe", "data.bin", "setup.exe"}, "unsupported Zip archive: duplicate entry name \"setup.exe\""},
        {{"Setup.exe", "SETUP.EXE"}, "unsupported Zip archive: duplicate entry name \"SETUP.EXE\""},
        {{"bin/tool.exe", "bin\\tool.exe"}, "unsupported Zip archive: duplicate entry name \"bin\\tool.exe\""},
        {{"bin/tool.exe", "bin/./x/../tool.exe"},
         "unsupported Zip archive: duplicate entry name \"bin/./x/../tool.exe\""},
        {{"bin", "bin/tool.exe"}, "unsupported Zip archive: entry \"bin\" is a file and a folder"},
        {{"BIN/tool.exe", "bin"}, "unsupported Zip archive: entry \"bin\" is a file and a folder"},
        {{"a/..", "setup.exe"}, "invalid Zip archive: unsafe entry name \"a/..\""},
        {{"../setup.exe"}, "invalid Zip archive: unsafe entry name \"../setup.exe\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        EXPECT_EQ(error_of(plan_of(c.names)), c.error);
    }
    // Folders may repeat: none is ever written.
    auto folders = plan_of({"docs/", "docs\\", "docs/readme.txt"});
    ASSERT_TRUE(folders) << folders.error().message();
    ASSERT_EQ(folders.value().files().size(), 1u);
    // The index refers to the archive, not to files(): the two folders before the file still
    // count.
    EXPECT_EQ(folders.value().files()[0].index, 2u);
    EXPECT_EQ(folders.value().files()[0].path, "docs\\readme.txt");
}

TEST(ExtractionPlan, TemporaryNamesNeverTakeAnEntrysPath)
{
    using Names = std::vector<std::pair<std::string, std::string>>;  // path, temporary path
    struct Case {
        std::vector<std::string> entries;
        Names expected;
    };
    // The suffix is appended to the path, and a number is tried when an entry or a folder already
    // has that name, ignoring case. For setup.exe the plain name is taken by the second entry and
    // ~1 by the third, so ~2 is used. For x the plain name is a folder.
    const Case cases[] = {
        {{"setup.exe", "SETUP.EXE.unzip_temp", "setup.exe~1.unzip_temp", "bin/tool.exe", "x.unzip_temp/inside.txt",
          "x"},
         {
             {"setup.exe", "setup.exe~2.unzip_temp"},
             {"SETUP.EXE.unzip_temp", "SETUP.EXE.unzip_temp.unzip_temp"},
             {"setup.exe~1.unzip_temp", "setup.exe~1.unzip_temp.unzip_temp"},
             {"bin\\tool.exe", "bin\\tool.exe.unzip_temp"},
             {"x.unzip_temp\\inside.txt", "x.unzip_temp\\inside.txt.unzip_temp"},
             {"x", "x~1.unzip_temp"},
         }},
        // Only a folder has a name with the suffix.
        {{"X.Unzip_Temp/inside.txt", "x"},
         {{"X.Unzip_Temp\\inside.txt", "X.Unzip_Temp\\inside.txt.unzip_temp"}, {"x", "x~1.unzip_temp"}}},
        // No name has the suffix.
        {{"a/b.txt", "c"}, {{"a\\b.txt", "a\\b.txt.unzip_temp"}, {"c", "c.unzip_temp"}}},
    };
    for (const Case& c : cases) {
        auto plan = plan_of(c.entries);
        ASSERT_TRUE(plan) << plan.error().message();
        Names names;
        for (const auto& file : plan.value().files())
            names.emplace_back(file.path, file.temporary_path);
        // Comparing whole lists also fixes the order, which is that of the entries in the archive.
        EXPECT_EQ(names, c.expected);
    }
}

TEST(ExtractionPlan, TemporaryNamesFitTheFileNameLimit)
{
    // 3-byte characters put a character boundary where the cut would fall otherwise.
    std::string wide;
    while (wide.size() < 252)
        wide += "\xE6\x96\x87";  // 文
    // The suffix is 11 bytes, so 244 + 11 gives exactly 255. The next two names share their first
    // 250 bytes and differ only beyond any cut that fits. The last has 84 characters in 252 bytes,
    // and 244 is not a multiple of 3.
    std::vector<std::string> names = {"bin/" + std::string(244, 'a'),  // exactly fits with the suffix
                                      "bin/" + std::string(250, 'a'), "bin/" + std::string(250, 'a') + "b", wide};
    auto plan = plan_of(names);
    ASSERT_TRUE(plan) << plan.error().message();
    const auto& files = plan.value().files();
    EXPECT_EQ(files[0].temporary_path, "bin\\" + std::string(244, 'a') + ".unzip_temp");
    for (const auto& file : files) {
        // The limit applies to the last path part alone. Without a backslash rfind returns npos,
        // and adding 1 wraps to 0, so the whole path is taken.
        std::string name(file.temporary_path.substr(file.temporary_path.rfind('\\') + 1));
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(".unzip_temp"));
        EXPECT_TRUE(zip::is_valid_utf8(name));
    }
    // Cutting both names and adding the suffix would give the same file twice, so something must
    // still tell them apart.
    EXPECT_NE(files[1].temporary_path, files[2].temporary_path) << "names alike up to the cut stay apart";
    // The start of the path must survive the shortening: "bin\" and the first 196 letters.
    EXPECT_EQ(files[1].temporary_path.substr(0, 200), files[1].path.substr(0, 200));
}

}  // namespace
}  // namespace velk::testing
