#include "platform/win32/helper_protocol.h"

#include <gtest/gtest.h>

namespace velk::platform::helper_protocol {
namespace {

TEST(HelperProtocol, TextFieldsCarryEveryByteButANul)
{
    for (std::string text :
         {std::string(), std::string("-x"), std::string("C:\\VELK Apps\t%"), std::string("技工所 🦷\r\n")}) {
        auto field = encode_text(text);
        EXPECT_EQ(field.find_first_of(" \n"), std::string::npos) << field;
        EXPECT_EQ(decode_text(field), text) << field;
    }
    // A NUL would end the text early on the Windows side: a key read would answer another
    // key, a command line would lose its end.
    for (const char* field : {"C:\\VELK%00%20/S", "%00", "a%0", "a%zz"})
        EXPECT_EQ(decode_text(field), std::nullopt) << field;
}

TEST(HelperProtocol, LinesComeWholeHoweverTheBytesArrive)
{
    LineReader reader;
    std::vector<std::string> lines;
    auto drain = [&] {
        while (auto line = reader.next_line())
            lines.push_back(*line);
    };
    for (const char* piece : {"1 hel", "lo\r\n2 key HKLM", " a\n\n3 quit", "\n"}) {
        reader.append(piece);
        drain();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"1 hello", "2 key HKLM a", "", "3 quit"}));

    // A line of 16 MiB arriving in 4 KiB pieces, then a short one after it.
    lines.clear();
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 4096; ++i) {
        reader.append(chunk);
        drain();
    }
    reader.append("\n4 quit\n");
    drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), std::size_t{16} << 20);
    EXPECT_EQ(lines[1], "4 quit");
}

}  // namespace
}  // namespace velk::platform::helper_protocol
