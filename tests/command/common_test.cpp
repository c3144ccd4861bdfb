/*
 * Checks the way from the processor query to the answer of get_cpu_id. Output bytes are decoded to
 * UTF-8 text and the ProcessorId= line is parsed out of it; cpu_id_from_query turns a failed
 * query, a non-zero exit code or output without that line into no answer and one log record. The
 * tests work on canned output except for one, which runs the real query and so depends on the
 * processor and on Wine.
 */
#include <gtest/gtest.h>

#include <regex>

#include "command/common.h"
#include "platform/processor_id.h"
#include "test_support.h"
#include "under_wine.h"

namespace velk {
namespace {

namespace processor_id = platform::processor_id;
constexpr const char* kTarget = "velk_lumora_lib::command::common";

TEST(ProcessorIdOutput, FirstProcessorIdLineGivesTheValue)
{
    struct Case {
        std::string output;
        std::optional<std::string> value;
    };
    // The key must begin its line in exactly this case, and the first such line wins. Repeated
    // keys are stripped before spaces are trimmed: "ProcessorId=ProcessorId=ABC" gives ABC, but a
    // space after the first key protects the second. Trimming covers Unicode spaces as well. A key
    // with nothing after it gives an empty value, not a missing one.
    for (const Case& c : std::vector<Case>{
             {"\r\r\n\r\r\nProcessorId=BFEBFBFF000906EA\r\r\n\r\r\n\r\r\n", "BFEBFBFF000906EA"},
             {"ProcessorId=BFEBFBFF000906EA", "BFEBFBFF000906EA"},
             {"ProcessorId=\r\n", ""},
             {"ProcessorId=", ""},
             {"ProcessorId=  ABC \t \r\r\r\n", "ABC"},
             {"ProcessorId=ProcessorId=ABC\n", "ABC"},
             {"ProcessorId= ProcessorId=ABC\n", "ProcessorId=ABC"},
             {"ProcessorId=\xE3\x80\x80"
              "ABC\xC2\xA0\n",
              "ABC"},
             {"Name=x\nProcessorId=FIRST\nProcessorId=SECOND\n", "FIRST"},
             {" ProcessorId=ABC\nprocessorid=DEF\n", std::nullopt},
             {"Node,ProcessorId\nPC,BFEBFBFF000906EA\n", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(processor_id::parse_list_output(c.output), c.value) << c.output;
    }
}

TEST(ProcessorIdOutput, InvalidUtf8BecomesReplacementCharacters)
{
    // The cut-off sequence \xE2\x82 becomes one replacement character, and the B after it
    // survives. The literals are split because A and B are hex digits and would otherwise be read
    // as part of the escape before them.
    EXPECT_EQ(processor_id::decode_output("Id=\xFF"
                                          "A\xE2\x82"
                                          "B\xC3\xA9"),
              "Id=\uFFFD"
              "A\uFFFD"
              "B\u00E9");
    // Three replacements, where \xE2\x82 above gave one: \xA0 cannot follow \xED, so each byte is
    // invalid by itself.
    EXPECT_EQ(processor_id::decode_output("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is not UTF-8
}

TEST(ProcessorIdQuery, ProducesTheListFormOfSixteenHexDigits)
{
    auto query = processor_id::query();
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_TRUE(query.has_value()) << query.error().message();
    EXPECT_EQ(query.value().exit_code, 0u);
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine's wmic ignores /format:list: it prints the table form (a heading line, then the id), "
                        "in UTF-16, which holds no ProcessorId= line";
    auto value = processor_id::parse_list_output(processor_id::decode_output(query.value().standard_output));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::regex_match(*value, std::regex("[0-9A-F]{16}"))) << *value;
    // get_cpu_id runs a query of its own, and both must yield the same id.
    EXPECT_EQ(command::common::get_cpu_id(), value);
#else
    EXPECT_TRUE(query.is_error());
#endif
}

TEST(GetCpuId, EachFailureIsRecordedAndAnswersNull)
{
    struct Case {
        Result<processor_id::QueryOutput> query;
        std::optional<std::string> answer;
        std::string record;
    };
    std::vector<Case> cases;
    cases.push_back({Error("No such file or directory (os error 2)"), std::nullopt,
                     "get cpu id error: No such file or directory (os error 2)"});
    // The exit code is looked at before the output: a usable id does not count when the code is
    // not 0.
    cases.push_back({processor_id::QueryOutput{1, "ProcessorId=ABC\r\n"}, std::nullopt,
                     "wmic cpu error: ExitStatus(ExitStatus(1))"});
    // The code is recorded as an unsigned decimal, so 0xC0000005 reads 3221225477 and not a
    // negative number.
    cases.push_back({processor_id::QueryOutput{0xC0000005u, ""}, std::nullopt,
                     "wmic cpu error: ExitStatus(ExitStatus(3221225477))"});
    cases.push_back({processor_id::QueryOutput{0, "No Instance(s) Available.\r\n\xFF"}, std::nullopt,
                     "match cpu id failed, output: No Instance(s) Available.\r\n\uFFFD"});
    for (const auto& c : cases) {
        // A fresh capture for each case lets the comparison below demand exactly one record.
        testing::LogCapture log;
        EXPECT_EQ(command::common::cpu_id_from_query(c.query), c.answer);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("ERROR ") + kTarget + " - " + c.record});
    }

    testing::LogCapture log;
    // An empty id is still an answer: the line was found, so nothing is logged.
    EXPECT_EQ(command::common::cpu_id_from_query(processor_id::QueryOutput{0, "ProcessorId=\r\n"}), "");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velk
