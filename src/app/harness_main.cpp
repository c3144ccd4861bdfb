// velk-harness: the core behind the HTTP shell, for browser and black-box tests. Starts
// exactly as the product does (fatal-error handler, logging, setup step), prints its base
// address on a line of its own on standard output, and serves until the window is closed.
// Standard output goes through the console relay, so a reader that stalls never stalls it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include "app/app_core.h"
#include "app/bridge.h"
#include "app/harness_console.h"
#include "app/harness_options.h"
#include "app/http_shell.h"
#include "app/lifecycle.h"
#include "app/startup.h"
#include "base/state_registry.h"
#include "base/stop.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "utils/log.h"

namespace {

using namespace velk;

#ifdef _WIN32
// The user's default browser. Best effort: a failure only says so.
void open_browser(const std::string& url)
{
    std::wstring wide(url.begin(), url.end());  // the address is ASCII
    auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        std::cerr << "velk-harness: cannot open a browser; open " << url << " yourself\n";
}

std::string utf8_of(const wchar_t* text)
{
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The arguments in UTF-8: main's are in the ANSI code page, which cannot hold every path.
std::vector<std::string> command_line_arguments(int, char**)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return arguments;
}
#else
std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// The browser for --open: Debian's chromium from PATH. Best effort: a failure only says so.
void open_browser(const std::string& url)
{
    const char* path_variable = std::getenv("PATH");
    std::string search = path_variable ? path_variable : "/usr/bin";
    std::filesystem::path browser;
    for (std::size_t start = 0; start <= search.size();) {
        std::size_t end = search.find(':', start);
        std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) {
            browser = candidate;
            break;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (browser.empty()) {
        std::cerr << "velk-harness: chromium not found on PATH; open " << url << " yourself\n";
        return;
    }
    std::vector<std::string> arguments = {"--new-window", url};
    // Chromium refuses to run as root with its sandbox.
    if (::geteuid() == 0)
        arguments.insert(arguments.begin(), "--no-sandbox");
    if (auto started = platform::process::start_detached(browser.string(), arguments); started.is_error())
        std::cerr << "velk-harness: cannot start chromium: " << started.error().message() << "\n";
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    // First, before any thread logs: a console nobody reads must never hold a command.
    app::install_console_relay();

    auto options = app::parse_harness_options(command_line_arguments(argc, argv));
    if (options.is_error()) {
        std::cerr << "velk-harness: " << options.error().message() << "\n" << app::harness_usage();
        return 2;
    }

    app::start_core();
    if (options.value().exe_path)
        platform::system_info::set_executable_path_override(
            app::executable_path_in_windows_form(*options.value().exe_path));

    // The shell comes first, as the product's window does; then the setup step.
    auto shell = app::HttpShell::create(app::HttpShellOptions{options.value().port, options.value().cloud_base,
                                                              options.value().ui_dir
                                                                  ? std::filesystem::path(*options.value().ui_dir)
                                                                  : std::filesystem::path(VELK_UI_DIST_DIR)});
    if (shell.is_error())
        stop("Harness start failed: " + shell.error().message());

    StateRegistry state;
    app::run_setup_step(state, *shell.value());

    app::AppCore core(state, *shell.value(), *shell.value(), shell.value()->image_address_prefix());
    // Through stdout, where the console log goes, so that the line is never cut into by it.
    std::printf("%s\n", shell.value()->base_url().c_str());
    std::fflush(stdout);
    if (options.value().open)
        open_browser(shell.value()->base_url() + "/");

    app::Bridge bridge(core, *shell.value());
    shell.value()->serve(bridge);

    // Install sessions run on detached threads that may still be working; ending here,
    // without running destructors under their feet, is what the product's exit does.
    velk::log::reset();
    app::flush_console_relay(std::chrono::seconds(1));
    std::fflush(nullptr);
    std::_Exit(0);
}
