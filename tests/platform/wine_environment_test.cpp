#include "platform/wine/wine_environment.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace velk::platform::wine_environment {
namespace {

// A machine that has generated exactly these locales; the UTF-8 ones are named so.
LocaleProbe machine_with(std::set<std::string> locales)
{
    // The probe's first function tells whether a locale exists, the second whether it is UTF-8.
    // The set is captured by copy because the probe outlives the parameter.
    return {
        [locales](std::string_view name) { return locales.count(std::string(name)) > 0; },
        [](std::string_view name) { return name.ends_with(".UTF-8") || name.ends_with(".utf8"); },
    };
}

std::string value(const std::vector<std::string>& environment, const std::string& name)
{
    // Matching includes the equals sign, so asking for LANG does not find LANGUAGE. A missing
    // variable reads "<unset>", which keeps it apart from one set to an empty text.
    auto found = std::find_if(environment.begin(), environment.end(),
                              [&](const std::string& entry) { return entry.starts_with(name + "="); });
    return found == environment.end() ? "<unset>" : found->substr(name.size() + 1);
}

TEST(WineEnvironment, TheCharacterCategoryIsAlwaysAUtf8LocaleThatExistsAndTheRestKeepsTheUsersChoice)
{
    // zh_CN exists in UTF-8 and in GBK, so the LC_ALL case can move the character category to the
    // UTF-8 sibling while the others stay on GBK. en_US and fr_FR are absent on purpose.
    const auto debian = machine_with({"C", "POSIX", "C.UTF-8", "zh_CN.UTF-8", "zh_CN.GBK"});
    struct Case {
        std::string name;
        std::vector<std::string> environment;
        std::string lang, ctype, messages, time, untouched_category;
    };
    const std::vector<Case> cases = {
        {"plain C", {"LANG=C"}, "C", "C.UTF-8", "C", "C", "C"},
        {"nothing set", {}, "<unset>", "C.UTF-8", "C", "C", "C"},
        {"a locale that is not generated", {"LANG=en_US.UTF-8"}, "C.UTF-8", "C.UTF-8", "C.UTF-8", "C.UTF-8", "C.UTF-8"},
        {"the user's UTF-8 locale",
         {"LANG=zh_CN.UTF-8"},
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8"},
        {"LC_ALL in a legacy character set",
         {"LANG=C", "LC_ALL=zh_CN.GBK"},
         "C",
         "zh_CN.UTF-8",
         "zh_CN.GBK",
         "zh_CN.GBK",
         "zh_CN.GBK"},
        {"a category of its own that is missing",
         {"LANG=zh_CN.UTF-8", "LC_MESSAGES=fr_FR.UTF-8", "LC_TIME=C"},
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "C.UTF-8",
         "C",
         "zh_CN.UTF-8"},
        {"an empty LC_ALL counts as unset",
         {"LANG=zh_CN.UTF-8", "LC_ALL="},
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8",
         "zh_CN.UTF-8"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto environment = test.environment;
        environment.insert(environment.begin(), {"HOME=/home/user", "LANGUAGE=zh_CN:en"});
        auto result = with_reachable_file_names(environment, debian);
        // LC_ALL would override every single category, LC_CTYPE included, so it has to go. Its
        // value moves into the categories: with LC_ALL=zh_CN.GBK, LC_TIME becomes zh_CN.GBK.
        EXPECT_EQ(value(result, "LC_ALL"), "<unset>");
        EXPECT_EQ(value(result, "LANG"), test.lang);
        EXPECT_EQ(value(result, "LC_CTYPE"), test.ctype);
        EXPECT_EQ(value(result, "LC_MESSAGES"), test.messages);
        EXPECT_EQ(value(result, "LC_TIME"), test.time);
        EXPECT_EQ(value(result, "LC_IDENTIFICATION"), test.untouched_category);
        // Everything that is not a locale variable passes unchanged.
        EXPECT_EQ(value(result, "HOME"), "/home/user");
        EXPECT_EQ(value(result, "LANGUAGE"), "zh_CN:en");
    }
}

TEST(WineEnvironment, WithoutAnyUtf8LocaleTheCharacterCategoryKeepsWhatLoads)
{
    // en_US.UTF-8 is not generated here and there is no C.UTF-8 to fall back on, so LANG is
    // dropped and LC_CTYPE names plain C.
    auto result = with_reachable_file_names({"LANG=en_US.UTF-8"}, machine_with({"C", "POSIX"}));
    EXPECT_EQ(value(result, "LC_CTYPE"), "C");
    EXPECT_EQ(value(result, "LANG"), "<unset>");
}

TEST(WineEnvironment, ThisMachineLoadsCUtf8AndForPrefixNamesThePrefix)
{
    // Debian's C library carries C.UTF-8 built in, so every host of ours has a UTF-8 locale.
    EXPECT_TRUE(system_locales().exists("C.UTF-8"));
    EXPECT_TRUE(system_locales().is_utf8("C.UTF-8"));
    EXPECT_FALSE(system_locales().is_utf8("C"));
    EXPECT_FALSE(system_locales().exists("zz_ZZ.UTF-8"));

    ::setenv("WINEPREFIX", "/elsewhere", 1);
    ::setenv("LC_ALL", "zz_ZZ.UTF-8", 1);
    auto result = for_prefix("/tmp/prefix");
    EXPECT_EQ(value(result, "WINEPREFIX"), "/tmp/prefix");
    // value() stops at the first match and would miss a second entry, so the count shows that the
    // inherited WINEPREFIX was replaced, not joined by another.
    EXPECT_EQ(std::count_if(result.begin(), result.end(),
                            [](const std::string& entry) { return entry.starts_with("WINEPREFIX="); }),
              1);
    EXPECT_EQ(value(result, "LC_CTYPE"), "C.UTF-8");
    EXPECT_EQ(value(result, "LC_ALL"), "<unset>");
    ::unsetenv("LC_ALL");
    ::unsetenv("WINEPREFIX");
}

}  // namespace
}  // namespace velk::platform::wine_environment
