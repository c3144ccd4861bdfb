#include "platform/wine/registry_hive.h"

#include <cstdio>

#include "platform/registry_text.h"

namespace velk::platform::registry_hive {
namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicks1601To1970 = 116'444'736'000'000'000;

// printf-style formatting of one number (the platform layer does not link a format library).
template<typename... Args>
std::string printf_text(const char* format, Args... args)
{
    char buffer[32];
    int length = std::snprintf(buffer, sizeof(buffer), format, args...);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::string_view skip_spaces(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    return text.substr(i);
}

// Lines as wineserver reads them: split at "\n", one trailing "\r" dropped.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<std::string_view> next()
    {
        if (m_position >= m_text.size())
            return std::nullopt;
        size_t end = m_text.find('\n', m_position);
        if (end == std::string_view::npos)
            end = m_text.size();
        std::string_view line = m_text.substr(m_position, end - m_position);
        m_position = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

private:
    std::string_view m_text;
    size_t m_position = 0;
};

std::vector<std::uint8_t> string_data(const std::u16string& text)
{
    // The loader stores strings with their terminating NUL.
    std::vector<std::uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// "hex:" data: bytes separated by commas, lines continued with a trailing backslash.
std::optional<std::vector<std::uint8_t>> parse_hex_data(std::string_view text, LineReader& lines)
{
    std::vector<std::uint8_t> data;
    for (;;) {
        while (!text.empty() && is_hex_digit(text[0])) {
            unsigned value = 0;
            size_t digits = 0;
            while (digits < text.size() && is_hex_digit(text[digits])) {
                value = value * 16 + hex_value(text[digits]);
                if (value > 0xFF)
                    return std::nullopt;
                ++digits;
            }
            data.push_back(static_cast<std::uint8_t>(value));
            text = skip_spaces(text.substr(digits));
            if (!text.empty() && text[0] == ',')
                text = skip_spaces(text.substr(1));
        }
        text = skip_spaces(text);
        if (text.empty())
            return data;
        if (text[0] != '\\')
            return std::nullopt;
        auto next = lines.next();
        if (!next)
            return std::nullopt;
        text = skip_spaces(*next);
    }
}

std::optional<std::uint32_t> parse_hex_number(std::string_view& text)
{
    std::uint64_t value = 0;
    size_t digits = 0;
    while (digits < text.size() && is_hex_digit(text[digits])) {
        value = value * 16 + hex_value(text[digits]);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        ++digits;
    }
    text.remove_prefix(digits);
    return static_cast<std::uint32_t>(value);
}

std::optional<Value> parse_value_line(std::string_view line, LineReader& lines)
{
    Value value;
    std::string_view rest;
    if (line[0] == '@') {
        rest = line.substr(1);
    } else {
        auto name = decode_string(line.substr(1), '"');
        if (!name)
            return std::nullopt;
        value.name = std::move(name->text);
        rest = line.substr(1 + name->used);
    }
    rest = skip_spaces(rest);
    if (rest.empty() || rest[0] != '=')
        return std::nullopt;
    rest = skip_spaces(rest.substr(1));

    struct StringTag {
        std::string_view tag;
        std::uint32_t type;
    };
    static constexpr StringTag kStringTags[] = {
        {"\"", kRegSz}, {"str:\"", kRegSz}, {"str(2):\"", kRegExpandSz}, {"str(7):\"", kRegMultiSz}};
    for (const auto& tag : kStringTags) {
        if (!rest.starts_with(tag.tag))
            continue;
        auto text = decode_string(rest.substr(tag.tag.size()), '"');
        if (!text)
            return std::nullopt;
        value.type = tag.type;
        value.data = string_data(text->text);
        return value;
    }
    if (rest.starts_with("hex:")) {
        auto data = parse_hex_data(rest.substr(4), lines);
        if (!data)
            return std::nullopt;
        value.type = kRegBinary;
        value.data = std::move(*data);
        return value;
    }
    if (rest.starts_with("dword:")) {
        std::string_view digits = skip_spaces(rest.substr(6));
        if (digits.empty() || !is_hex_digit(digits[0]))
            return std::nullopt;
        auto number = parse_hex_number(digits);
        if (!number)
            return std::nullopt;
        value.type = kRegDword;
        for (int shift = 0; shift < 32; shift += 8)
            value.data.push_back(static_cast<std::uint8_t>(*number >> shift));
        return value;
    }
    if (rest.starts_with("hex(")) {
        std::string_view after = rest.substr(4);
        auto type = parse_hex_number(after);
        if (!type || !after.starts_with("):"))
            return std::nullopt;
        auto data = parse_hex_data(after.substr(2), lines);
        if (!data)
            return std::nullopt;
        value.type = *type;
        value.data = std::move(*data);
        return value;
    }
    return std::nullopt;
}

struct KeyLine {
    std::u16string path;
    std::optional<std::uint64_t> modified;
};

// "[path] seconds", the "[" already taken off.
std::optional<KeyLine> parse_key_line(std::string_view text)
{
    auto name = decode_string(text, ']');
    if (!name)
        return std::nullopt;
    KeyLine key{std::move(name->text), std::nullopt};
    std::string_view rest = skip_spaces(text.substr(name->used));
    std::uint64_t seconds = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && seconds <= 0xFFFFFFFFu)
        seconds = seconds * 10 + (rest[digits++] - '0');
    if (digits > 0 && seconds <= 0xFFFFFFFFu)
        key.modified = filetime_from_unix_seconds(seconds);
    return key;
}

bool same_path(const std::vector<std::u16string>& left, const std::vector<std::u16string>& right, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!registry_text::equal_ignoring_case(left[i], right[i]))
            return false;
    return true;
}

void upsert(std::vector<Value>& values, Value value)
{
    for (auto& existing : values) {
        if (registry_text::equal_ignoring_case(existing.name, value.name)) {
            // The registry keeps the spelling of the name it saw first.
            existing.type = value.type;
            existing.data = std::move(value.data);
            return;
        }
    }
    values.push_back(std::move(value));
}

// Appends the character of the raw UTF-8 sequence that starts at text[i] (a byte of 0x80 or
// more), as the loader accepts it, and moves i past the bytes it took; bytes that do not form a
// character are dropped.
void append_raw_utf8(std::string_view text, size_t& i, std::u16string& out)
{
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
    if (byte > 0xF4)
        length = 0;
    ++i;
    if (length == 0)
        return;
    char32_t code_point = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    size_t taken = 1;
    while (taken < length && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        ++i;
        ++taken;
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (taken < length || code_point < kMinimum[length] || code_point > 0x10FFFF)
        return;
    if (code_point <= 0xFFFF) {
        out += static_cast<char16_t>(code_point);
    } else {
        code_point -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code_point >> 10));
        out += static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
    }
}

// One character as it stands at text[i]: a byte below 0x80, else a UTF-8 sequence (or what
// the hive holds in its place); i moves past it.
void append_character(std::string_view text, size_t& i, std::u16string& out)
{
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        out += static_cast<char16_t>(byte);
        ++i;
        return;
    }
    append_raw_utf8(text, i, out);
}

// What the escape at text[i] (just past its backslash) stands for: a control letter, \x and
// up to four hex digits, up to three octal digits, or the character itself (\\, \", \[, \]);
// i moves past it.
void append_escaped(std::string_view text, size_t& i, std::u16string& out)
{
    char escape = text[i];
    static constexpr std::string_view kLetters = "abefnrtv";
    static constexpr std::string_view kControls = "\a\b\x1b\f\n\r\t\v";
    if (auto letter = kLetters.find(escape); letter != std::string_view::npos) {
        out += static_cast<char16_t>(kControls[letter]);
        ++i;
        return;
    }
    if (escape == 'x') {
        ++i;
        if (i >= text.size() || !is_hex_digit(text[i])) {
            out += u'x';
            return;
        }
        unsigned unit = 0;
        for (int digits = 0; digits < 4 && i < text.size() && is_hex_digit(text[i]); ++digits)
            unit = unit * 16 + hex_value(text[i++]);
        out += static_cast<char16_t>(unit);
        return;
    }
    if (escape >= '0' && escape <= '7') {
        unsigned unit = 0;
        for (int digits = 0; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits)
            unit = unit * 8 + (text[i++] - '0');
        out += static_cast<char16_t>(unit);
        return;
    }
    append_character(text, i, out);
}

}  // namespace

std::optional<DecodedString> decode_string(std::string_view text, char delimiter)
{
    DecodedString result;
    size_t i = 0;
    while (i < text.size() && text[i] != delimiter) {
        if (text[i] != '\\') {
            append_character(text, i, result.text);
            continue;
        }
        ++i;
        if (i >= text.size())
            break;
        append_escaped(text, i, result.text);
    }
    if (i >= text.size())
        return std::nullopt;
    result.used = i + 1;
    return result;
}

std::string encode_string(std::u16string_view text, std::string_view escaped)
{
    // Control characters with a letter escape; the others are written in octal.
    static constexpr std::string_view kLetterOf = ".......abtnvfr.............e....";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        bool has_next = i + 1 < text.size();
        char16_t next = has_next ? text[i + 1] : 0;
        if (unit > 127) {
            // Padded when a hex digit follows, so that the reader stops at four digits.
            bool pad = has_next && next < 128 && is_hex_digit(static_cast<char>(next));
            out += printf_text(pad ? "\\x%04x" : "\\x%x", unsigned(unit));
        } else if (unit < 32) {
            if (kLetterOf[unit] != '.') {
                out += '\\';
                out += kLetterOf[unit];
            } else if (has_next && next >= u'0' && next <= u'7') {
                out += printf_text("\\%03o", unsigned(unit));
            } else {
                out += printf_text("\\%o", unsigned(unit));
            }
        } else {
            char c = static_cast<char>(unit);
            if (c == '\\' || escaped.find(c) != std::string_view::npos)
                out += '\\';
            out += c;
        }
    }
    return out;
}

std::string format_value(const Value& value)
{
    std::string out = value.name.empty() ? "@=" : "\"" + encode_string(value.name, "\"\"") + "\"=";
    const auto& data = value.data;
    switch (value.type) {
    case kRegSz:
    case kRegExpandSz:
    case kRegMultiSz:
        // Only a string that ends in NUL is written as a string, without that NUL.
        if (data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 2] == 0 && data.back() == 0) {
            std::u16string units;
            for (size_t i = 0; i + 2 < data.size(); i += 2)
                units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (value.type != kRegSz)
                out += printf_text("str(%x):", unsigned(value.type));
            return out + "\"" + encode_string(units, "\"\"") + "\"";
        }
        break;
    case kRegDword:
        if (data.size() == 4)
            return out + printf_text("dword:%08x",
                                     unsigned(data[0] | data[1] << 8 | data[2] << 16 | unsigned(data[3]) << 24));
        break;
    default:
        break;
    }
    out += value.type == kRegBinary ? std::string("hex:") : printf_text("hex(%x):", unsigned(value.type));
    // Wine wraps once the line passes 76 characters, counting from the start of the name.
    size_t count = out.size();
    for (size_t i = 0; i < data.size(); ++i) {
        out += printf_text("%02x", unsigned(data[i]));
        count += 2;
        if (i + 1 < data.size()) {
            out += ',';
            if (++count > 76) {
                out += "\\\n  ";
                count = 2;
            }
        }
    }
    return out;
}

// One switch over the first character of each line; its cases are short and read best together.
ParsedHive parse(std::string_view text)  // NOLINT(readability-function-cognitive-complexity)
{
    ParsedHive hive;
    LineReader lines(text);
    auto first = lines.next();
    if (!first || *first != kHeader)
        return hive;
    hive.has_header = true;

    constexpr size_t kNoKey = static_cast<size_t>(-1);
    size_t current = kNoKey;  // index of the block that value lines belong to
    while (auto line = lines.next()) {
        std::string_view content = skip_spaces(*line);
        if (content.empty())
            continue;
        switch (content[0]) {
        case '[': {
            current = kNoKey;
            if (auto key = parse_key_line(content.substr(1))) {
                hive.keys.push_back(KeyBlock{std::move(key->path), key->modified, std::nullopt, false, {}});
                current = hive.keys.size() - 1;
            }
            break;
        }
        case '@':
        case '"':
            if (current != kNoKey) {
                if (auto value = parse_value_line(content, lines))
                    hive.keys[current].values.push_back(std::move(*value));
            }
            break;
        case '#':
            if (current == kNoKey) {
                if (content.starts_with("#arch="))
                    hive.arch = std::string(content.substr(6));
            } else if (content.starts_with("#time=")) {
                std::uint64_t ticks = 0;
                for (char c : content.substr(6)) {
                    if (!is_hex_digit(c))
                        break;
                    ticks = (ticks << 4) | hex_value(c);
                }
                hive.keys[current].modified = ticks;
            } else if (content.starts_with("#class=\"")) {
                if (auto name = decode_string(content.substr(8), '"'))
                    hive.keys[current].class_name = std::move(name->text);
            } else if (content.starts_with("#link")) {
                hive.keys[current].is_link = true;
            }
            break;
        default:
            break;  // comments and anything unrecognised
        }
    }
    return hive;
}

std::vector<std::u16string> split_path(std::u16string_view path)
{
    std::vector<std::u16string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

KeyContents find_key(std::string_view text, const std::vector<std::u16string>& path)
{
    // Only key lines are decoded on the way; values only under the wanted key. A hive is
    // read afresh on every lookup, so this pass is the cost of one lookup.
    KeyContents contents;
    contents.exists = path.empty();
    LineReader lines(text);
    auto first = lines.next();
    if (!first || *first != kHeader)
        return contents;

    bool inside = false;
    while (auto line = lines.next()) {
        std::string_view content = skip_spaces(*line);
        if (content.empty())
            continue;
        if (content[0] == '[') {
            inside = false;
            auto key = parse_key_line(content.substr(1));
            if (!key)
                continue;
            auto components = split_path(key->path);
            if (components.size() >= path.size() && same_path(components, path, path.size())) {
                contents.exists = true;
                inside = components.size() == path.size();
            }
        } else if (inside && (content[0] == '@' || content[0] == '"')) {
            if (auto value = parse_value_line(content, lines))
                upsert(contents.values, std::move(*value));
        }
    }
    return contents;
}

std::uint64_t filetime_from_unix_seconds(std::uint64_t seconds)
{
    return seconds * kTicksPerSecond + kTicks1601To1970;
}

std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime)
{
    return filetime < kTicks1601To1970 ? 0 : (filetime - kTicks1601To1970) / kTicksPerSecond;
}

}  // namespace velk::platform::registry_hive
