/*
 * Judges and rewrites entry names purely as text, without touching the disk. Both functions split
 * names through for_each_part, so they agree on what separates parts. The check has to come first,
 * because the rewrite silently drops a ".." that has nothing left to undo.
 */
#include "zip/entry_path.h"

#include <cctype>
#include <string>
#include <vector>

#include "zip/errors.h"

namespace velk::zip {
namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Calls visit with each part of name between separators, empty parts included.
template<typename Visit>
void for_each_part(std::string_view name, Visit visit)
{
    std::size_t start = 0;
    // With <=, a trailing separator still yields a last empty part: "a/" gives "a" and "".
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        visit(name.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Result<void> check_entry_name(std::string_view name)
{
    auto refuse = [&] { return invalid_archive("unsafe entry name \"" + std::string(name) + "\""); };
    if (name.empty() || is_separator(name.front()) || name.find('\0') != std::string_view::npos)
        return refuse();
    // The cast keeps bytes above 0x7F from reaching isalpha as negative values, which is
    // undefined.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return refuse();

    // Depth below the destination after each part; ".." inside the folder is harmless, one
    // that would leave it is not.
    long depth = 0;
    // Stays set once depth drops below zero: "../a" ends at depth 0 but has left the folder.
    bool leaves = false;
    for_each_part(name, [&](std::string_view part) {
        if (part == "..")
            leaves = leaves || --depth < 0;
        else if (!part.empty() && part != ".")
            ++depth;
    });
    if (leaves)
        return refuse();
    return {};
}

std::string normalized_entry_path(std::string_view name)
{
    std::vector<std::string_view> parts;
    for_each_part(name, [&](std::string_view part) {
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    });
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty())
            path += '\\';
        path += part;
    }
    return path;
}

}  // namespace velk::zip
