// WinePrefix: where Windows paths live on this Linux host.
//
// A Windows path "X:\a\b" maps to the folder that the prefix's dosdevices/x: link points
// at; a prefix without dosdevices gets Wine's defaults, c: = drive_c and z: = "/".
// Below the drive root, each component that exists on the disk is found as Windows finds
// it: the exact name first, else a name equal but for case; the first component that does
// not exist and all after it keep the given case. Host paths map back the way
// `winepath -w` does: the deepest drive root that contains the path wins, anything else is
// under Z:. Immutable once made; any thread may use it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velk::platform {

class WinePrefix {
public:
    explicit WinePrefix(std::filesystem::path root);

    // $WINEPREFIX, else $HOME/.wine.
    static WinePrefix from_environment();

    const std::filesystem::path& root() const { return m_root; }

    // Host path of a Windows-form path for opening or creating it. "." and ".." components
    // are resolved in the text first, as Windows does; ".." never climbs above the drive
    // root. A relative path stays relative (to the current folder). Fails with "No such
    // file or directory (os error 2)" for a drive the prefix does not map and for a path
    // inside the prefix's dosdevices folder, so nothing is ever made where Wine looks for
    // its drives.
    Result<std::filesystem::path> resolve(std::string_view windows_path) const;

    // resolve() for callers that only hand the path on (to a program, a file dialog): on an
    // unmapped drive, the place Wine would look for it, where nothing is found.
    std::filesystem::path to_host(std::string_view windows_path) const;

    // Windows-form text of a host path (made absolute against the current folder first).
    std::string to_windows(const std::filesystem::path& host_path) const;

private:
    // Drive letters (lower case) and the host folders they stand for.
    std::vector<std::pair<char, std::filesystem::path>> drives() const;

    std::filesystem::path m_root;
};

}  // namespace velk::platform
