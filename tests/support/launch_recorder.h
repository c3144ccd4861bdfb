// A stand-in for an application that the core starts: it records how it was started into
// "launched.txt" beside itself (its program as its command line named it, then each
// argument, one a line) and ends. On Linux a shell script, on Windows launch-recorder.exe
// copied under the chosen name, so a test sees the command line that the system parsed.
// Any thread may call; the files belong to the caller's folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::testing {

// "<stem>.sh" on Linux, "<stem>.exe" on Windows.
std::string launch_recorder_name(const std::string& stem);

// Puts the recorder at folder/launch_recorder_name(stem), making the folder; answers its
// host path (in the system's separators).
std::filesystem::path write_launch_recorder(const std::filesystem::path& folder, const std::string& stem);

struct LaunchRecord {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const LaunchRecord&) const = default;
};

// The record in folder/launched.txt once it is there, waiting up to `limit`; nullopt when
// none came. The file is written whole (renamed into place), never seen half-written.
std::optional<LaunchRecord> wait_for_launch_record(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds limit);

}  // namespace velk::testing
