#include "platform/processor_id.h"

#include <array>

namespace velk::platform::processor_id {
namespace {

constexpr std::string_view kKey = "ProcessorId=";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The UTF-8 sequence at the start of bytes: its length and whether it is valid. An invalid
// one covers the longest start of a sequence that could still have been valid (at least one
// byte), which is replaced by one U+FFFD, as the usual lossy decoders do.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence next_sequence(std::string_view bytes)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, true};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        bool in_range = i < bytes.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
        if (!in_range)
            return {i, false};
    }
    return {length, true};
}

// Length of the white-space character (Unicode White_Space) at the start of text, or 0.
std::size_t leading_space_length(std::string_view text)
{
    static constexpr std::array<std::string_view, 14> kSpaces = {
        "\t",           "\n",          "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",    "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto space : kSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    // U+2000 to U+200A.
    if (text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x80' && static_cast<unsigned char>(text[2]) >= 0x80 &&
        static_cast<unsigned char>(text[2]) <= 0x8A)
        return 3;
    return 0;
}

std::size_t trailing_space_length(std::string_view text)
{
    // A white-space character is at most three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (leading_space_length(tail) == length)
            return length;
    }
    return 0;
}

std::string_view trim(std::string_view text)
{
    while (std::size_t length = leading_space_length(text))
        text.remove_prefix(length);
    while (std::size_t length = trailing_space_length(text))
        text.remove_suffix(length);
    return text;
}

}  // namespace

std::string decode_output(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        Sequence sequence = next_sequence(bytes);
        if (sequence.valid)
            text.append(bytes.substr(0, sequence.length));
        else
            text += kReplacement;
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

std::optional<std::string> parse_list_output(std::string_view text)
{
    while (true) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(kKey)) {
            while (line.starts_with(kKey))
                line.remove_prefix(kKey.size());
            return std::string(trim(line));
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(end + 1);
    }
}

}  // namespace velk::platform::processor_id
