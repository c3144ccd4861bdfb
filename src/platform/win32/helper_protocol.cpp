/*
 * Encodes and decodes the fields of a line-based text protocol and cuts incoming bytes into lines.
 * LineReader yields a line, split_fields cuts it at spaces, and the decoders and parse_u32 turn
 * single fields into values. The encoders never put a space or newline into a field, which is what
 * lets the splitting work. Malformed fields come back as nullopt, so callers must check before
 * use.
 */
#include "platform/win32/helper_protocol.h"

namespace velk::platform::helper_protocol {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode_text(std::string_view text)
{
    if (text.empty())
        return "-";
    std::string field;
    field.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so UTF-8 bytes from 0x80 up do not count as below 0x21 and pass unescaped. "a
        // b" becomes "a%20b" and "-x" becomes "%2Dx".
        auto byte = static_cast<unsigned char>(text[i]);
        // A leading '-' is escaped so that "-" alone always means the empty text.
        if (byte < 0x21 || byte == '%' || (i == 0 && byte == '-')) {
            field += '%';
            field += kUpperHex[byte >> 4];
            field += kUpperHex[byte & 0xF];
        } else {
            field += static_cast<char>(byte);
        }
    }
    return field;
}

std::optional<std::string> decode_text(std::string_view field)
{
    if (field == "-")
        return std::string();
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        // Both digits must lie inside the field: "%4" is refused, while "%41" has i + 2 = 2
        // against a size of 3 and gives "A".
        if (i + 2 >= field.size())
            return std::nullopt;
        int high = hex_value(field[i + 1]);
        int low = hex_value(field[i + 2]);
        // "%00" is refused along with bad digits.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

std::string encode_bytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return "-";
    std::string field;
    field.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        field += kHex[byte >> 4];
        field += kHex[byte & 0xF];
    }
    return field;
}

std::optional<std::vector<std::uint8_t>> decode_bytes(std::string_view field)
{
    std::vector<std::uint8_t> bytes;
    // Must precede the parity test, which would refuse the one-character "-".
    if (field == "-")
        return bytes;
    if (field.size() % 2 != 0)
        return std::nullopt;
    bytes.reserve(field.size() / 2);
    for (size_t i = 0; i < field.size(); i += 2) {
        int high = hex_value(field[i]);
        int low = hex_value(field[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        size_t end = line.find(' ');
        // Two spaces in a row give an empty field, but a trailing space adds none: "a  b " gives
        // "a", "" and "b".
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end + 1);
    }
    return fields;
}

std::optional<std::uint32_t> parse_u32(std::string_view field)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range test
    // after the loop is exact.
    if (field.empty() || field.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> LineReader::next_line()
{
    // m_scanned counts the bytes after m_start known to hold no newline, so a long line arriving
    // in pieces is not searched again from its start.
    std::size_t end = m_pending.find('\n', m_start + m_scanned);
    if (end == std::string::npos) {
        m_scanned = m_pending.size() - m_start;
        // Lines already handed out go once they are half of what is kept, so each byte is
        // moved a bounded number of times.
        if (m_start > 0 && m_start >= m_pending.size() / 2) {
            // m_scanned is relative to m_start and stays right after this erase.
            m_pending.erase(0, m_start);
            m_start = 0;
        }
        return std::nullopt;
    }
    std::size_t length = end - m_start;
    // The length test keeps an empty line from looking at the byte before its own start.
    if (length > 0 && m_pending[end - 1] == '\r')
        --length;
    std::string line = m_pending.substr(m_start, length);
    m_start = end + 1;
    m_scanned = 0;
    return line;
}

}  // namespace velk::platform::helper_protocol
