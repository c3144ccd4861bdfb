#include "platform/wine_prefix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

// Symbolic links are resolved as far as the path exists and the rest is kept, so paths to files
// not yet created work too. When the system reports an error, only "." and ".." are tidied in the
// text.
fs::path canonical_or_lexical(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error)
        return path.lexically_normal();
    return result;
}

// Number of leading components of path covered by root, or nullopt when root does not
// contain path.
std::optional<size_t> covered_components(const fs::path& root, const fs::path& path)
{
    // Comparing whole components keeps "/a/b" from covering "/a/bc". The root "/" counts as one
    // component, so it covers "/a/b" with a count of 1.
    auto root_it = root.begin();
    auto path_it = path.begin();
    size_t count = 0;
    for (; root_it != root.end(); ++root_it) {
        if (root_it->empty())
            continue;  // a trailing separator
        if (path_it == path.end() || *root_it != *path_it)
            return std::nullopt;
        ++path_it;
        ++count;
    }
    return count;
}

}  // namespace

WinePrefix::WinePrefix(fs::path root) : m_root(std::move(root)) {}

WinePrefix WinePrefix::from_environment()
{
    // An empty WINEPREFIX or HOME counts as unset; with neither, the prefix is "/.wine".
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return WinePrefix(prefix);
    const char* home = std::getenv("HOME");
    return WinePrefix(fs::path(home && *home ? home : "/") / ".wine");
}

std::vector<std::pair<char, fs::path>> WinePrefix::drives() const
{
    std::vector<std::pair<char, fs::path>> result;
    std::error_code error;
    fs::path dosdevices = m_root / "dosdevices";
    if (fs::is_directory(dosdevices, error)) {
        for (const auto& entry : fs::directory_iterator(dosdevices, error)) {
            std::string name = entry.path().filename().string();
            // Only a letter and a colon make a drive; other entries, such as the "c::" links Wine
            // uses for devices, are skipped.
            if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
                continue;
            std::error_code exists_error;
            if (!fs::exists(entry.path(), exists_error))
                continue;  // a dangling link is no drive
            // The link's target is stored in canonical form because to_windows compares it,
            // component by component, with a path in that same form.
            result.emplace_back(static_cast<char>(std::tolower(name[0])), canonical_or_lexical(entry.path()));
        }
        // If no usable link was found, the usual layout of a prefix stands in: C: is drive_c and
        // Z: is the host root.
        if (!result.empty())
            return result;
    }
    result.emplace_back('c', canonical_or_lexical(m_root / "drive_c"));
    result.emplace_back('z', fs::path("/"));
    return result;
}

fs::path WinePrefix::to_host(std::string_view windows_path) const
{
    std::string rest;
    std::optional<char> letter;
    if (windows_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(windows_path[0])) && windows_path[1] == ':') {
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
        rest = std::string(windows_path.substr(2));
    } else {
        rest = std::string(windows_path);
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!letter)
        return fs::path(rest);

    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());
    for (const auto& [drive, root] : drives()) {
        if (drive == *letter)
            return rest.empty() ? root : root / rest;
    }
    // An unmapped drive: where Wine would look for it, so the file is simply not found.
    fs::path base = m_root / "dosdevices" / (std::string(1, *letter) + ":");
    return rest.empty() ? base : base / rest;
}

Result<fs::path> WinePrefix::resolve(std::string_view windows_path) const
{
    if (windows_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(windows_path[0])) && windows_path[1] == ':') {
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
        auto mapped = drives();
        if (std::none_of(mapped.begin(), mapped.end(), [&](const auto& drive) { return drive.first == letter; }))
            return Error::from_errno(ENOENT);
    }
    return to_host(windows_path);
}

std::string WinePrefix::to_windows(const fs::path& host_path) const
{
    std::error_code error;
    fs::path absolute = fs::absolute(host_path, error);
    if (error)
        absolute = host_path;
    fs::path path = canonical_or_lexical(absolute);

    char best_letter = 'z';
    std::optional<size_t> best_depth;
    for (const auto& [drive, root] : drives()) {
        auto depth = covered_components(root, path);
        // With C: at /home/u/.wine/drive_c and Z: at "/", the path /home/u/.wine/drive_c/App is
        // covered by 5 components and by 1, so the result is "C:\App". On equal depth the drive
        // listed first stays.
        if (depth && (!best_depth || *depth > *best_depth)) {
            best_depth = depth;
            best_letter = drive;
        }
    }

    std::string text(1, static_cast<char>(std::toupper(static_cast<unsigned char>(best_letter))));
    text += ":";
    size_t skip = best_depth.value_or(1);  // without any drive, drop only the "/" root
    size_t index = 0;
    for (const auto& component : path) {
        if (index++ < skip || component.empty())
            continue;
        text += '\\';
        text += component.string();
    }
    // When the path is the drive's own folder nothing was appended, and "C:" alone would mean the
    // current folder on that drive, not its root.
    if (text.size() == 2)
        text += '\\';
    return text;
}

}  // namespace velk::platform
