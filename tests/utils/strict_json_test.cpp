#include <gtest/gtest.h>

#include "utils/strict_json.h"

namespace velk {
namespace {

using namespace std::string_literals;
namespace json = utils::json;

TEST(StrictJson, TheValueMustBeTheWholeText)
{
    // A NUL ends the parser's input, so the bytes after one were never looked at.
    for (const std::string& text : {"{}\0"s, "{}\0{\"path\": \"Z:\\\\\"}"s, "{} \0 "s, "\"zh\"\0garbage"s, "1\0"s,
                                    "\0{}"s, "{\"a\": \"x\0y\"}"s, "{} x"s, "{} {}"s, "[1] ]"s, "null,"s}) {
        auto parsed = json::parse_strict(text);
        EXPECT_TRUE(parsed.is_error()) << ::testing::PrintToString(text);
    }
    EXPECT_EQ(json::parse_strict("{\"a\": 1,\n  \"b\": 2}\0"s).error().message(),
              "unexpected NUL byte at line 2 column 10");

    for (const std::string& text : {"{}"s, " {} \n\t\r"s, "\"x\""s, "[1, {\"a\": null}]"s, "0"s})
        EXPECT_TRUE(json::parse_strict(text).has_value()) << text;
}

}  // namespace
}  // namespace velk
