#include "platform/windows_path.h"

#include <cctype>

namespace velk::platform::windows_path {
namespace {

bool has_drive(std::string_view path)
{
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

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string drive_prefix(std::string_view path)
{
    return has_drive(path) ? std::string(path.substr(0, 2)) : std::string();
}

bool is_absolute(std::string_view path)
{
    if (has_drive(path))
        return path.size() > 2 && is_separator(path[2]);
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::string join(std::string_view path, std::string_view component)
{
    if (is_absolute(component) || has_drive(component))
        return std::string(component);
    if (!component.empty() && is_separator(component[0]))
        return drive_prefix(path) + std::string(component);
    std::string joined(path);
    if (!joined.empty() && !is_separator(joined.back()) && !(joined.size() == 2 && has_drive(joined)))
        joined += '\\';
    joined += component;
    return joined;
}

std::string trim_trailing_separators(std::string_view path)
{
    size_t root = root_length(path);
    size_t end = path.size();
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
    return trim_trailing_separators(std::string_view(trimmed).substr(0, start));
}

}  // namespace velk::platform::windows_path
