// The exit codes an installer may end with and what the runner makes of each, for the suites
// under real Wine (through the helper on Linux, through the Win32 platform layer on Windows):
// codes past the low byte (3010, 256, 512) and a negative one must arrive whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::testing {

struct InstallerExitCase {
    std::string code;  // the exit-code program's argument
    std::optional<std::string> failure;  // the runner's error text; none for success
};

inline const std::vector<InstallerExitCase>& installer_exit_cases()
{
    static const std::vector<InstallerExitCase> cases = {
        {"0", std::nullopt},
        {"3010", "安装失败，code: 3010"},
        {"256", "安装失败，code: 256"},
        {"512", "安装失败，code: 512"},
        {"-1", "安装失败，code: -1"},
    };
    return cases;
}

}  // namespace velk::testing
