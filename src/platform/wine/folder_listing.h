// FolderListing: the names in one host folder, read once, looked up as Windows looks up a
// name that is not on disk as given: the entry equal to it but for case, the smallest in
// byte order when several are, so the choice does not depend on the order the folder lists
// them. The one copy of that rule, for a single lookup (WinePrefix::resolve) and for many
// lookups in one folder (an archive's destination). Immutable once made; any thread may use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::platform {

class FolderListing {
public:
    // Lists the folder at host_path, or the open folder descriptor folder (which stays
    // open). A folder that cannot be read lists nothing.
    static FolderListing of(const std::filesystem::path& host_path);
    static FolderListing of(int folder);

    std::optional<std::string> find_ignoring_case(std::string_view name) const;

private:
    // Reads the folder through listing, a descriptor of its own that this closes.
    static FolderListing of_listing(int listing);
    // Names that are equal but for case have the same ASCII letters in the same order, in
    // lower case (the case pairs outside ASCII are never ASCII): the key narrows the lookup.
    static std::string ascii_key(std::string_view name);

    std::unordered_multimap<std::string, std::string> m_names;  // ascii_key -> name on disk
};

}  // namespace velk::platform
