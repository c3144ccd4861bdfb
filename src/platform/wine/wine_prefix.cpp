/*
 * Translates between Windows paths and host paths for one Wine prefix. Both directions rest on
 * drives(), which reads the drive letters from the prefix's dosdevices folder afresh at each call,
 * so a changed link is seen at once. Towards the host, split breaks the text into a drive and
 * components, and find_components walks these on disk, matching names without regard to case where
 * the exact one is missing. Towards Windows, to_windows picks the drive whose root covers most of
 * the path. The object holds nothing but the prefix's root.
 */
#include "platform/wine/wine_prefix.h"

#include "platform/windows_path.h"
#include "platform/wine/folder_listing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velk::platform {
namespace fs = std::filesystem;

namespace {

// Resolves links in the part of the path that exists and normalizes the rest. Drive roots and the
// paths compared with them both go through here; otherwise a link on the way to the prefix would
// keep them from matching component by component.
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
    auto root_it = root.begin();
    auto path_it = path.begin();
    size_t count = 0;
    for (; root_it != root.end(); ++root_it) {
        if (root_it->empty())
            continue;  // a trailing separator
        // Whole components are compared, so "/a/b" does not cover "/a/bc".
        if (path_it == path.end() || *root_it != *path_it)
            return std::nullopt;
        ++path_it;
        ++count;
    }
    return count;
}

}  // namespace

WinePrefix::WinePrefix(fs::path root)
    : m_root(std::move(root))
{
}

WinePrefix WinePrefix::from_environment()
{
    // An empty WINEPREFIX or HOME counts as unset; without either the prefix is "/.wine".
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
            // Only a letter and a colon make a drive; entries such as "com1" or "c::" are passed
            // over.
            if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
                continue;
            std::error_code exists_error;
            if (!fs::exists(entry.path(), exists_error))
                continue;  // a dangling link is no drive
            result.emplace_back(static_cast<char>(std::tolower(name[0])), canonical_or_lexical(entry.path()));
        }
        if (!result.empty())
            return result;
    }
    // Without a usable link, as in a prefix not made yet, the two usual drives are assumed.
    // drive_c need not exist for this.
    result.emplace_back('c', canonical_or_lexical(m_root / "drive_c"));
    result.emplace_back('z', fs::path("/"));
    return result;
}

namespace {

struct SplitPath {
    std::optional<char> drive;  // lower case
    bool rooted = false;  // "\x" without a drive: the host root, as before
    std::vector<std::string> components;
};

// Purely textual: "." and empty components vanish and ".." removes the one before it.
// "C:\a\..\..\b" gives drive c and {b}, since ".." at the root of a drive has nothing to remove
// and is dropped. "C:b" gives the same result as "C:\b".
SplitPath split(std::string_view windows_path)
{
    SplitPath split;
    std::string_view rest = windows_path;
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        split.drive = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        rest.remove_prefix(2);
    } else if (!rest.empty() && windows_path::is_separator(rest[0])) {
        split.rooted = true;
    }
    bool may_climb = !split.drive && !split.rooted;  // a relative path may begin with ".."
    size_t position = 0;
    // Runs once more at position == size, where the component is empty and skipped. An empty path
    // thus ends with no components.
    while (position <= rest.size()) {
        size_t end = position;
        while (end < rest.size() && !windows_path::is_separator(rest[end]))
            ++end;
        std::string_view component = rest.substr(position, end - position);
        position = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // A kept ".." must not be removed by the next one: "..\..\a" stays {"..", "..", "a"}.
            if (!split.components.empty() && split.components.back() != "..")
                split.components.pop_back();
            else if (may_climb)
                split.components.emplace_back("..");
            continue;
        }
        split.components.emplace_back(component);
    }
    return split;
}

// Owns one file descriptor and closes it on reset and destruction; a negative number means none is
// open. Copying is barred because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Walks the components from base through open folder descriptors, so each step costs one
// lookup in one folder whatever the depth (and paths longer than the host's limit work).
// A folder is listed only when the exact name is missing from it.
fs::path find_components(const fs::path& base, const std::vector<std::string>& components)
{
    fs::path result = base;
    // An empty base stands for the current folder, yet result stays relative. O_PATH is enough to
    // look names up from the descriptor.
    Descriptor folder(::open(base.empty() ? "." : base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t index = 0; index < components.size(); ++index) {
        std::string name = components[index];
        if (folder.get() >= 0) {
            struct stat info { };
            // Without following links, a dangling link still counts as an exact match. Errors
            // other than ENOENT leave the name as given.
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                if (auto match = FolderListing::of(folder.get()).find_ignoring_case(name))
                    name = std::move(*match);
            }
            bool last = index + 1 == components.size();
            // openat runs on the old descriptor before reset closes it. When the name is missing
            // or no folder, the descriptor becomes negative and the remaining components are
            // appended as given, so a path still to be created gets a host name too.
            folder.reset(last ? -1 : ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        result /= name;
    }
    return result;
}

// True for the folder itself as well as for what lies below it.
bool is_inside(const fs::path& folder, const fs::path& path)
{
    auto folder_it = folder.begin();
    auto path_it = path.begin();
    for (; folder_it != folder.end(); ++folder_it, ++path_it) {
        if (folder_it->empty())
            continue;
        if (path_it == path.end() || *folder_it != *path_it)
            return false;
    }
    return true;
}

}  // namespace

Result<fs::path> WinePrefix::resolve(std::string_view windows_path) const
{
    SplitPath parts = split(windows_path);
    // A path without a drive never consults drives() and cannot fail here.
    if (!parts.drive)
        return find_components(parts.rooted ? fs::path("/") : fs::path(), parts.components);

    for (const auto& [drive, root] : drives()) {
        if (drive != *parts.drive)
            continue;
        fs::path host = find_components(root, parts.components);
        // A drive that reaches the prefix itself (Z: is "/") could otherwise name a folder
        // in dosdevices, which Wine would take for a drive.
        if (is_inside(canonical_or_lexical(m_root / "dosdevices"), host))
            return Error::from_errno(ENOENT);
        return host;
    }
    return Error::from_errno(ENOENT);
}

fs::path WinePrefix::to_host(std::string_view windows_path) const
{
    if (auto resolved = resolve(windows_path); resolved.has_value())
        return resolved.release_value();
    SplitPath parts = split(windows_path);
    // For a drive the prefix lacks, "D:\x" becomes dosdevices/d:/x under the root. The caller gets
    // a path in any case, and using it fails with "not found" while the link is missing.
    fs::path host = m_root / "dosdevices" / (std::string(1, parts.drive.value_or('z')) + ":");
    for (const auto& component : parts.components)
        host /= component;
    return host;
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
        // The deepest root wins. With c at /p/drive_c and z at /, the path /p/drive_c/a is covered
        // to depth 3 by c and 1 by z, so it becomes "C:\a". On equal depth the drive listed first
        // stays.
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
        // The "/" root is a component of its own and is counted in the depth, so skipping that
        // many leaves just the part below the drive's root.
        if (index++ < skip || component.empty())
            continue;
        text += '\\';
        text += component.string();
    }
    // The root of a drive needs its backslash: "C:" alone means the current folder on that drive.
    if (text.size() == 2)
        text += '\\';
    return text;
}

}  // namespace velk::platform
