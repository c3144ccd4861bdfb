// Helpers shared by the core's tests: temporary folders, scoped environment variables, a
// captured log, and a temporary Wine prefix with its own application-data folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace velk::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& child) const { return m_path / child; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, removes) an environment variable and restores it at scope end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Collects log records as "LEVEL target - message" while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // True when some record equals "LEVEL target - message" exactly.
    bool has(const std::string& line) const;
    // True when some record contains text.
    bool contains(const std::string& text) const;

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

// A temporary Wine prefix (WINEPREFIX) whose dosdevices map c: to drive_c and z: to "/",
// and a temporary application-data folder (XDG_CONFIG_HOME). Restores both at scope end.
// On Windows: a plain folder with drive_c in it, and the application-data folder as APPDATA
// and as the known folder that the core asks for (which the system keeps per user, not per
// process).
class TestPrefix {
public:
    TestPrefix();
    ~TestPrefix();
    TestPrefix(const TestPrefix&) = delete;
    TestPrefix& operator=(const TestPrefix&) = delete;
    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path drive_c() const { return m_dir.path() / "drive_c"; }
    std::filesystem::path app_data() const { return m_dir.path() / "appdata"; }
    // Windows-form text of a host path inside drive_c: "C:\" + relative with backslashes.
    std::string windows(const std::filesystem::path& host) const;

private:
    TempDir m_dir;
    ScopedEnv m_prefix;
    ScopedEnv m_config_home;
};

}  // namespace velk::testing
