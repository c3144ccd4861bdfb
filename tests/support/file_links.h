// Symbolic links for the tests of the no-follow rules, made by the system's own call on each
// platform: libstdc++ for Windows has no std::filesystem::create_symlink ("Function not
// implemented"), so there the link is made with CreateSymbolicLinkW.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk::testing {

// Makes link a symbolic link to the file target (which need not exist). nullopt on success,
// else why no link could be made (a Windows user without the right to make links; Wine,
// whose CreateSymbolicLinkW makes none), for a test to skip with.
std::optional<std::string> create_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace velk::testing
