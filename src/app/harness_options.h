// The harness's command line (the product takes none):
//   --port N          the port on 127.0.0.1 (0, the default, = any free port)
//   --exe-path PATH   the path the core takes as its own executable: Windows form
//                     ("C:\pkg\Setup@p221.exe") or a host path, turned into Windows form
//   --cloud-base URL  the cloud address the page uses (GET /harness-config.json)
//   --ui-dir PATH     the built web app's folder (default: the source tree's ui/dist)
//   --open            start Chromium on the page
// Pure parsing; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velk::app {

struct HarnessOptions {
    int port = 0;
    std::optional<std::string> exe_path;
    std::optional<std::string> cloud_base;
    std::optional<std::string> ui_dir;
    bool open = false;
};

// Errors name the option that is unknown, lacks its value or has a bad one.
Result<HarnessOptions> parse_harness_options(const std::vector<std::string>& arguments);

// The usage text printed with a parse error.
std::string harness_usage();

// A Windows-form path as given, else the host path turned into Windows form under the
// current Wine prefix.
std::string executable_path_in_windows_form(const std::string& path);

}  // namespace velk::app
