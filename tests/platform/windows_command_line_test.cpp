#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

// Splits a command line the way the Windows C runtime does for the arguments after the
// program name, so quoting can be checked by reading it back.
// The runtime's backslash and quote rules in one piece, to be read against its documentation.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::vector<std::string> split_arguments(std::string_view line)
{
    std::vector<std::string> arguments;
    size_t position = 0;
    while (true) {
        while (position < line.size() && (line[position] == ' ' || line[position] == '\t'))
            ++position;
        if (position == line.size())
            return arguments;
        std::string argument;
        bool in_quotes = false;
        while (position < line.size()) {
            char c = line[position];
            if (!in_quotes && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                size_t run = 0;
                while (position < line.size() && line[position] == '\\') {
                    ++run;
                    ++position;
                }
                if (position < line.size() && line[position] == '"') {
                    argument.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        argument += '"';
                        ++position;
                    }
                } else {
                    argument.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                in_quotes = !in_quotes;
                ++position;
                continue;
            }
            argument += c;
            ++position;
        }
        arguments.push_back(argument);
    }
}

struct QuoteCase {
    std::string argument;
    std::string expected;
};

TEST(WindowsCommandLine, QuotesOnlyWhereTheReceiverNeedsIt)
{
    const std::vector<QuoteCase> cases = {
        {"/S", "/S"},
        {"", "\"\""},
        {"/DIR=C:\\Program Files\\App", "\"/DIR=C:\\Program Files\\App\""},
        {"a\tb", "\"a\tb\""},
        // Backslashes are doubled only before a quote, also the closing one.
        {"C:\\a\\b\\", "C:\\a\\b\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "a\\\"b"},
        {"a\\\"b", "a\\\\\\\"b"},
        {"/token=", "/token="},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.argument);
        std::string quoted = windows_command_line::quote_argument(test.argument);
        EXPECT_EQ(quoted, test.expected);
        EXPECT_EQ(split_arguments(quoted), std::vector<std::string>{test.argument});
    }
}

TEST(WindowsCommandLine, ProgramIsAlwaysQuotedAndArgumentsReadBackUnchanged)
{
    const std::vector<std::string> arguments = {"/LANG=", "/S", "/DIR=D:\\My Apps\\", "", "x\\\\\"y", "\t"};
    std::string line = windows_command_line::build("C:\\Setup Files\\setup.exe", arguments);
    EXPECT_EQ(line.rfind("\"C:\\Setup Files\\setup.exe\" /LANG= /S \"/DIR=D:\\My Apps\\\\\" \"\" ", 0), 0u) << line;
    std::string after_program = line.substr(line.find("\" ") + 2);
    EXPECT_EQ(split_arguments(after_program), arguments);
    EXPECT_EQ(windows_command_line::build("C:\\a.exe", {}), "\"C:\\a.exe\"");
}

TEST(WindowsCommandLine, AFinalNsisFolderGoesInUnquoted)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // NSIS reads /D= only last and unquoted, blanks included.
        {{"/DIR=C:\\VELK Apps", "/D=C:\\VELK Apps"}, "\"C:\\s.exe\" \"/DIR=C:\\VELK Apps\" /D=C:\\VELK Apps"},
        // Anywhere else /D= is an argument like any other.
        {{"/D=C:\\VELK Apps", "/S"}, "\"C:\\s.exe\" \"/D=C:\\VELK Apps\" /S"},
        {{"/token=a b"}, "\"C:\\s.exe\" \"/token=a b\""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(windows_command_line::build("C:\\s.exe", test.arguments), test.expected);
}

TEST(WindowsCommandLine, ALineWithANulOrBeyondTheWindowsLimitIsUnfit)
{
    using windows_command_line::kMaxUnits;
    struct Case {
        std::string line;
        bool fit;
    };
    const std::vector<Case> cases = {
        {"\"C:\\s.exe\" /S", true},
        {std::string("\"C:\\s.exe\" /D=C:\\VELK\0 /S", 25), false},
        {std::string(kMaxUnits, 'a'), true},
        {std::string(kMaxUnits + 1, 'a'), false},
        // Each of these is one UTF-16 unit in three UTF-8 bytes.
        {[] {
             std::string line;
             for (std::size_t i = 0; i < kMaxUnits; ++i)
                 line += "技";
             return line;
         }(),
         true},
        // An emoji is two units (a surrogate pair).
        {std::string(kMaxUnits - 1, 'a') + "🦷", false},
        {std::string(kMaxUnits - 2, 'a') + "🦷", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line.size());
        EXPECT_EQ(!windows_command_line::unfit_reason(test.line).has_value(), test.fit);
    }
    EXPECT_EQ(windows_command_line::unfit_reason(std::string(40000, 'a')),
              "the command line has 40000 characters, more than Windows takes (32767)");
}

}  // namespace
}  // namespace velk::platform
