#include "platform/wine/folder_listing.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/windows_path.h"

namespace velk::platform {
FolderListing FolderListing::of_listing(int listing)
{
    FolderListing result;
    if (listing < 0)
        return result;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return result;
    }
    while (const dirent* entry = ::readdir(entries)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            result.m_names.emplace(ascii_key(name), std::string(name));
    }
    ::closedir(entries);
    return result;
}

FolderListing FolderListing::of(const std::filesystem::path& host_path)
{
    return of_listing(::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderListing FolderListing::of(int folder)
{
    // A descriptor of its own: reading the folder moves the position of the one it reads.
    return of_listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> FolderListing::find_ignoring_case(std::string_view name) const
{
    std::optional<std::string> found;
    auto [begin, end] = m_names.equal_range(ascii_key(name));
    for (auto candidate = begin; candidate != end; ++candidate)
        if (windows_path::same_name_ignoring_case(candidate->second, name) && (!found || candidate->second < *found))
            found = candidate->second;
    return found;
}

std::string FolderListing::ascii_key(std::string_view name)
{
    std::string key;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x80)
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace velk::platform
