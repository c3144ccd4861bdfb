// Waiting for a file that another process writes (a started application reading back its
// command line): polls until the file exists or the limit has passed. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace velk::testing {

// True as soon as path exists; false when it still does not after limit.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace velk::testing
