#include "launch_recorder.h"

#include <thread>

#include "test_support.h"

namespace velk::testing {
namespace fs = std::filesystem;

std::string launch_recorder_name(const std::string& stem)
{
#ifdef _WIN32
    return stem + ".exe";
#else
    return stem + ".sh";
#endif
}

fs::path write_launch_recorder(const fs::path& folder, const std::string& stem)
{
    fs::path path = (folder / launch_recorder_name(stem)).make_preferred();
    fs::create_directories(folder);
#ifdef _WIN32
    // A Windows build made under Wine knows its programs by host paths, which drive Z: reaches.
    std::string built = VELK_LAUNCH_RECORDER;
    fs::path recorder = built.starts_with('/') ? fs::path("Z:" + built) : fs::path(built);
    fs::copy_file(recorder.make_preferred(), path, fs::copy_options::overwrite_existing);
#else
    write_file(path, "#!/bin/sh\n"
                     "out=\"$(dirname \"$0\")/launched.txt\"\n"
                     "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >\"$out.tmp\"\n"
                     "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(path, fs::perms::owner_all);
#endif
    return path;
}

std::optional<LaunchRecord> wait_for_launch_record(const fs::path& folder, std::chrono::milliseconds limit)
{
    fs::path record = folder / "launched.txt";
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(record))
        return std::nullopt;
    std::string text = read_file(record);
    LaunchRecord launch;
    bool first = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (first)
            launch.program = line;
        else
            launch.arguments.push_back(line);
        first = false;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return launch;
}

}  // namespace velk::testing
