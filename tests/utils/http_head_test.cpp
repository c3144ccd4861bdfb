// The text rules of a download's answer, without a server: the head block WinHTTP hands
// over, Content-Range, and whether a 206 continues the partial file.
#include <gtest/gtest.h>

#include "utils/http_head.h"
#include "utils/http_resume.h"

namespace velk::utils::http {
namespace {

// The 100 block is dropped as soon as another status line follows. Of the five lines after the
// 206, one has no colon and is skipped; the tab and the trailing spaces around the ETag are
// trimmed, and a field without a value is kept with an empty one.
TEST(HttpHead, BlockKeepsTheFinalResponseOnly)
{
    ResponseHead head = parse_head_block("HTTP/1.1 100 Continue\r\n\r\n"
                                         "HTTP/1.1 206 Partial Content\r\n"
                                         "Content-Range: bytes 5-9/10\r\n"
                                         "ETag:\t\"v1\"  \r\n"
                                         "no colon here\r\n"
                                         "X-Empty:\r\n\r\n");
    EXPECT_EQ(head.status, 206);
    ASSERT_EQ(head.fields.size(), 3u);
    EXPECT_EQ(head.fields[0].name, "Content-Range");
    EXPECT_EQ(head.fields[0].value, "bytes 5-9/10");
    EXPECT_EQ(head.fields[1].value, "\"v1\"");
    EXPECT_EQ(head.fields[2].name, "X-Empty");
    EXPECT_EQ(head.fields[2].value, "");

    // A bare line feed ends a line too. A status line without a code gives 0, while a line that is
    // no status line gives nullopt, so the two stay apart.
    EXPECT_EQ(parse_head_block("HTTP/1.0 404 Not Found\nServer: x\n").status, 404);
    EXPECT_EQ(parse_status_line("HTTP/1.1"), 0);
    EXPECT_EQ(parse_status_line("Location: /a"), std::nullopt);
}

TEST(HttpHead, DecimalIsDigitsOnly)
{
    EXPECT_EQ(parse_decimal("0"), 0u);
    EXPECT_EQ(parse_decimal("18446744073709551615"), UINT64_MAX);
    // The last text is one more than the largest 64-bit value: it must be refused, not wrapped
    // round to 0.
    for (const char* text : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "18446744073709551616"})
        EXPECT_EQ(parse_decimal(text), std::nullopt) << text;
}

TEST(HttpResume, ContentRange)
{
    struct Case {
        const char* text;
        std::optional<ContentRange> range;
    };
    // Both positions are inclusive, so 0-9/10 is a whole file of ten bytes and the last position
    // must stay below the total. A star leaves the total unset but the range valid.
    const Case cases[] = {
        {"bytes 0-9/10", ContentRange{0, 9, 10}},
        {"bytes 5-5/*", ContentRange{5, 5, std::nullopt}},
        {"bytes 9-5/10", std::nullopt},  // empty
        {"bytes 0-10/10", std::nullopt},  // past its own total
        {"bytes 0-9", std::nullopt},
        {"items 0-9/10", std::nullopt},
        {"bytes -9/10", std::nullopt},
        {"bytes 0-9/ten", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto range = parse_content_range(c.text);
        // Must be an ASSERT: once both sides agree on having a value, c.range can be read below.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, c.range->first);
            EXPECT_EQ(range->last, c.range->last);
            EXPECT_EQ(range->total, c.range->total);
        }
    }
}

// Every case resumes at offset 100. The answer's texts are Content-Range, Content-Length, ETag and
// date, in that order; the validator is the one that went out with the request.
TEST(HttpResume, PartialAnswerContinuesOnlyTheSamePackageAtTheOffset)
{
    struct Case {
        const char* name;
        PartialAnswer answer;
        std::string sent_validator;
        std::optional<std::uint64_t> total;  // when continued
        std::string refusal;  // otherwise, the start of the reason
    };
    // With a star as total, the offset and the length give it: 100 + 100 = 200. The validator sent
    // is compared with its own kind, so "Mon" is held against the date although an ETag is there
    // too, and one the server leaves out is no sign of a change. In the last case 100-199 is 100
    // bytes, which a length of 99 contradicts.
    const Case cases[] = {
        {"total from Content-Range", {"bytes 100-199/200", "100", "\"a\"", ""}, "\"a\"", 200, ""},
        {"total from the length", {"bytes 100-199/*", "100", "", ""}, "", 200, ""},
        {"no total at all", {"bytes 100-199/*", std::nullopt, "", ""}, "", std::nullopt, ""},
        {"validator the server does not send", {"bytes 100-199/200", std::nullopt, "", ""}, "\"a\"", 200, ""},
        {"date validator", {"bytes 100-199/200", std::nullopt, "\"b\"", "Mon"}, "Mon", 200, ""},
        {"starts elsewhere", {"bytes 0-199/200", std::nullopt, "", ""}, "", std::nullopt, "Content-Range"},
        {"no range", {"", std::nullopt, "", ""}, "", std::nullopt, "Content-Range \"\" does not continue at 100"},
        {"other ETag",
         {"bytes 100-199/200", std::nullopt, "\"b\"", ""},
         "\"a\"",
         std::nullopt,
         "package changed on the server (\"a\" -> \"b\")"},
        {"other date",
         {"bytes 100-199/200", std::nullopt, "\"a\"", "Tue"},
         "Mon",
         std::nullopt,
         "package changed on the server (Mon -> Tue)"},
        {"lengths disagree", {"bytes 100-199/200", "99", "", ""}, "", std::nullopt, "Content-Length 99 does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto total = continued_total(c.answer, 100, c.sent_validator);
        // An empty refusal marks a case that must continue. The total cannot serve as that mark,
        // because an answer without any total continues as well.
        if (c.refusal.empty()) {
            ASSERT_TRUE(total) << total.error().message();
            EXPECT_EQ(total.value(), c.total);
        } else {
            ASSERT_TRUE(total.is_error());
            EXPECT_TRUE(total.error().message().starts_with(c.refusal)) << total.error().message();
        }
    }
}

TEST(HttpResume, OnlyAStrongValidatorThatFitsAHeaderLineGoesOut)
{
    // A strong ETag wins over the date, a weak one gives way to it, and with neither there is
    // nothing to send.
    EXPECT_EQ(strong_validator("\"a\"", "Mon"), "\"a\"");
    EXPECT_EQ(strong_validator("W/\"a\"", "Mon"), "Mon");
    EXPECT_EQ(strong_validator("", ""), "");
    EXPECT_TRUE(usable_validator("\"a\""));
    // Line breaks would end the header line early and DEL is a control character; the empty text
    // and one of 513 characters are refused as well.
    for (const std::string& bad :
         {std::string(), std::string("a\r\nX: y"), std::string("a\x7f"), std::string(513, 'a')})
        EXPECT_FALSE(usable_validator(bad)) << bad;
}

}  // namespace
}  // namespace velk::utils::http
