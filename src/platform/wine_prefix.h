// WinePrefix: where Windows paths live on this Linux host.
//
// A Windows path "X:\a\b" maps to the folder that the prefix's dosdevices/x: link points
// at; a prefix without dosdevices gets Wine's defaults, c: = drive_c and z: = "/".
// Host paths map back the way `winepath -w` does: the deepest drive root that contains the
// path wins, anything else is under Z:. Immutable once made; any thread may use it.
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

    // Host path of a Windows-form path. A relative path stays relative (to the current
    // folder), with its separators turned into "/".
    std::filesystem::path to_host(std::string_view windows_path) const;

    // Host path of a Windows-form path for opening or creating it. Fails ("No such file or
    // directory (os error 2)") for a drive the prefix does not map, so nothing is ever made
    // where Wine would look for such a drive.
    Result<std::filesystem::path> resolve(std::string_view windows_path) const;

    // Windows-form text of a host path (made absolute against the current folder first).
    std::string to_windows(const std::filesystem::path& host_path) const;

private:
    // Drive letters (lower case) and the host folders they stand for.
    std::vector<std::pair<char, std::filesystem::path>> drives() const;

    std::filesystem::path m_root;
};

}  // namespace velk::platform
