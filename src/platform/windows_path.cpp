/*
 * Takes Windows path text apart and puts it together by looking at characters alone, and compares
 * names without regard to case. The splitting functions rest on root_length, which measures the
 * leading part that must survive: trimming stops there, and file_name and parent trim first, then
 * scan back to the last separator but not past the root. The case-blind comparison decodes both
 * names one code point at a time and folds each before comparing. Of the two checks on names,
 * is_usable_name_text judges the characters and stays_inside judges where a joined name would
 * lead.
 */
#include "platform/windows_path.h"

#include <algorithm>
#include <cctype>

namespace velk::platform::windows_path {
namespace {

// Only the first two characters count, so "C:", "C:foo" and "C:\x" all have a drive; callers that
// need a root look at the third character themselves.
bool has_drive(std::string_view path)
{
    // The cast is needed because a byte above 0x7F may be negative as a char, for which isalpha is
    // undefined.
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Length of the prefix that no component may remove: "C:\", "C:", "\", "\\server\share\".
size_t root_length(std::string_view path)
{
    if (has_drive(path))
        return (path.size() > 2 && is_separator(path[2])) ? 3 : 2;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\server\share\ : keep two components after the double separator.
        size_t position = 2;
        // Each pass steps over one component and the separator after it: in "\\srv\pub\x" position
        // goes from 2 to 6 to 10, where "x" begins. A shorter text such as "\\srv" ends the loop
        // early and is root as a whole.
        for (int component = 0; component < 2 && position < path.size(); ++component) {
            while (position < path.size() && !is_separator(path[position]))
                ++position;
            if (position < path.size())
                ++position;
        }
        return position;
    }
    if (!path.empty() && is_separator(path[0]))
        return 1;
    return 0;
}

// Decodes one UTF-8 sequence at text[position]; an invalid byte stands for itself, offset
// past the Unicode range so it never equals a decoded letter.
char32_t next_code_point(std::string_view text, size_t& position)
{
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char first = byte(position);
    size_t length = first < 0x80             ? 1
                    : (first & 0xE0) == 0xC0 ? 2
                    : (first & 0xF0) == 0xE0 ? 3
                    : (first & 0xF8) == 0xF0 ? 4
                                             : 0;
    // A stray continuation byte, or a sequence cut short by the end of the text, uses up one byte
    // only. So position grows on every call, which the loop in same_name_ignoring_case needs in
    // order to end.
    if (length == 0 || position + length > text.size()) {
        ++position;
        return 0x110000 + first;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. The bytes C3 89 give 3 here, then (3 << 6) | 9 = 0xC9 in the loop.
    char32_t value = length == 1 ? first : first & (0x7F >> length);
    for (size_t index = 1; index < length; ++index) {
        if ((byte(position + index) & 0xC0) != 0x80) {
            ++position;
            return 0x110000 + first;
        }
        value = (value << 6) | (byte(position + index) & 0x3F);
    }
    position += length;
    return value;
}

// The lower-case partner of an upper-case letter in the scripts file names commonly use.
// A flat table of ranges: every condition is one row, none nests.
char32_t fold(char32_t c)  // NOLINT(readability-function-cognitive-complexity)
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c < 0xC0)
        return c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        // The even/odd pairing below does not hold for these; 0x130, for example, would turn into
        // 0x131, a different letter.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        if (c == 0x178)
            return 0xFF;
        // Pairs start on an even code point before 0x138 and from 0x14A to 0x177, on an odd
        // one in between and after.
        bool even_pairs = c < 0x138 || (c >= 0x14A && c < 0x178);
        // So 0x100 becomes 0x101 and 0x139 becomes 0x13A, while 0x101 and 0x13A are lower case
        // already and stay.
        bool upper = even_pairs ? c % 2 == 0 : c % 2 == 1;
        return upper ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 0x20;
    // The accented Greek capitals lie at uneven distances from their small letters, hence a row
    // for each distance.
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 0x25;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 0x3F;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && c % 2 == 0)
        return c + 1;
    if (c >= 0xFF21 && c <= 0xFF3A)
        return c + 0x20;
    return c;
}

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b)
{
    size_t in_a = 0;
    size_t in_b = 0;
    while (in_a < a.size() && in_b < b.size()) {
        if (fold(next_code_point(a, in_a)) != fold(next_code_point(b, in_b)))
            return false;
    }
    // The loop also ends when one name is merely the beginning of the other; they are equal only
    // if both are used up.
    return in_a == a.size() && in_b == b.size();
}

bool has_extension(std::string_view path, std::string_view extension)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The length test comes first because the iterator arithmetic after it would otherwise start
    // before the beginning of path.
    return path.size() >= extension.size() &&
           std::equal(extension.begin(), extension.end(), path.end() - static_cast<std::ptrdiff_t>(extension.size()),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool is_usable_name_text(std::string_view text, bool drive_allowed)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        switch (byte) {
        case '"':
        case '<':
        case '>':
        case '|':
        case '?':
        case '*':
            return false;
        case ':':
            // With drive_allowed "C:\a" passes, but "ab:c" and the second colon of "C:a:b" do not.
            if (!drive_allowed || i != 1 || !std::isalpha(static_cast<unsigned char>(text[0])))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool stays_inside(std::string_view component)
{
    // A drive without a root is refused too, since join lets "D:x" replace the folder it is joined
    // onto.
    if (component.empty() || is_separator(component.front()) || has_drive(component))
        return false;
    size_t start = 0;
    while (start <= component.size()) {
        size_t end = start;
        while (end < component.size() && !is_separator(component[end]))
            ++end;
        // Only a whole part equal to ".." counts, so "a..b" passes and "a\..\b" fails, even though
        // the latter would end up inside.
        if (component.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string with_backslashes(std::string_view path)
{
    std::string result(path);
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

std::string drive_prefix(std::string_view path)
{
    return has_drive(path) ? std::string(path.substr(0, 2)) : std::string();
}

bool is_absolute(std::string_view path)
{
    // "C:foo" is not absolute: it depends on the current folder of drive C.
    if (has_drive(path))
        return path.size() > 2 && is_separator(path[2]);
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::string join(std::string_view path, std::string_view component)
{
    // "D:foo" replaces path although it is not absolute, because a component with its own drive
    // cannot be appended to another path.
    if (is_absolute(component) || has_drive(component))
        return std::string(component);
    if (!component.empty() && is_separator(component[0]))
        return drive_prefix(path) + std::string(component);
    std::string joined(path);
    // A bare drive gets no separator: "C:" joined with "x" stays the drive-relative "C:x", where
    // "C:\x" would name a different place.
    if (!joined.empty() && !is_separator(joined.back()) && !(joined.size() == 2 && has_drive(joined)))
        joined += '\\';
    joined += component;
    return joined;
}

std::string trim_trailing_separators(std::string_view path)
{
    size_t root = root_length(path);
    size_t end = path.size();
    // Stopping at root turns "C:\a\\" into "C:\a" but leaves "C:\" whole, which would otherwise
    // become the drive-relative "C:".
    while (end > root && is_separator(path[end - 1]))
        --end;
    return std::string(path.substr(0, end));
}

std::optional<std::string> file_name(std::string_view path)
{
    std::string trimmed = trim_trailing_separators(path);
    size_t root = root_length(trimmed);
    if (trimmed.size() <= root)
        return std::nullopt;
    size_t start = trimmed.size();
    while (start > root && !is_separator(trimmed[start - 1]))
        --start;
    std::string name = trimmed.substr(start);
    if (name == "..")
        return std::nullopt;
    return name;
}

std::optional<std::string> parent(std::string_view path)
{
    std::string trimmed = trim_trailing_separators(path);
    size_t root = root_length(trimmed);
    if (trimmed.size() <= root)
        return std::nullopt;
    size_t start = trimmed.size();
    while (start > root && !is_separator(trimmed[start - 1]))
        --start;
    // The cut leaves the separator before the name, so it is trimmed once more: "C:\a\b" gives
    // "C:\a", and "C:\a" gives "C:\" because the root is kept. A single relative name such as "a"
    // gives an empty text, not nullopt.
    return trim_trailing_separators(std::string_view(trimmed).substr(0, start));
}

}  // namespace velk::platform::windows_path
