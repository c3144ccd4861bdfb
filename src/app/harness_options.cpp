/*
 * Turns the argument list into a HarnessOptions, stopping at the first bad argument. Paths and the
 * URL are stored unchecked, exactly as typed; main() passes the executable path through the
 * conversion at the end only after parsing has succeeded.
 */
#include "app/harness_options.h"

#include <cctype>
#include <charconv>
#include <filesystem>

#include "platform/file_system.h"

namespace velk::app {

Result<HarnessOptions> parse_harness_options(const std::vector<std::string>& arguments)
{
    HarnessOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--open") {
            options.open = true;
            continue;
        }
        // Unknown names are rejected before a value is looked for, which also lets the last else
        // below mean --ui-dir.
        if (option != "--port" && option != "--exe-path" && option != "--cloud-base" && option != "--ui-dir")
            return Error("unknown option " + option);
        if (i + 1 >= arguments.size())
            return Error("option " + option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--port") {
            int port = -1;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            // from_chars stops at the first non-digit, so "80x" yields 80 with end short of the
            // text's end and is refused.
            if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
                return Error("option --port needs a port number from 0 to 65535, not " + value);
            options.port = port;
        } else if (option == "--exe-path") {
            options.exe_path = value;
        } else if (option == "--cloud-base") {
            options.cloud_base = value;
        } else {
            options.ui_dir = value;
        }
    }
    return options;
}

std::string harness_usage()
{
    return "usage: velk-harness [--port N] [--exe-path PATH] [--cloud-base URL] [--ui-dir PATH] [--open]\n";
}

std::string executable_path_in_windows_form(const std::string& path)
{
    // A drive letter, colon and slash are all required: "C:/a.exe" passes unchanged, while
    // "C:a.exe" is taken as a host path.
    bool windows_form = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                        (path[2] == '\\' || path[2] == '/');
    if (windows_form)
        return path;
    // A relative host path is resolved against the current directory first.
    return platform::file_system::to_windows(std::filesystem::absolute(path));
}

}  // namespace velk::app
