/*
 * Builds the surroundings a test runs in and takes them down again, mostly through constructor and
 * destructor pairs. A test prefix makes its folder first, then points environment variables at it,
 * then fills in the subfolders; members are destroyed in reverse order, so the variables have
 * their old values back before the folder is deleted. Log capture hands its own sink to the
 * logging layer and reads the records back as text lines. Environment and log are shared by the
 * whole process, so objects that change them must nest, not overlap.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <spdlog/details/null_mutex.h>

#ifdef _WIN32
#include <random>

#include "platform/system_info_testing.h"
#include "platform/wide_text_testing.h"
#else
#include <unistd.h>

#include "platform/wine/wine_prefix.h"
#endif
#include "utils/log.h"

namespace velk::testing {
namespace fs = std::filesystem;

namespace {

void set_variable(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void remove_variable(const std::string& name)
{
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

#ifdef _WIN32
// mkdtemp's job: a folder of a new random name, made by this call alone.
std::string make_unique_folder()
{
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "velk-test-" + std::to_string(seed());
        fs::path candidate = fs::temp_directory_path() / name;
        // create_directory returns false when the folder is already there, so a name that another
        // process took first leads to another attempt instead of a shared folder.
        if (fs::create_directory(candidate))
            return candidate.string();
    }
    throw std::runtime_error("cannot make a temporary folder");
}
#endif

}  // namespace

TempDir::TempDir()
{
#ifdef _WIN32
    std::string pattern = make_unique_folder();
#else
    // mkdtemp writes the final name over the six X's in place, so the pattern must be a writable
    // string that ends in them, and it holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "velk-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
#endif
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads keep this destructor from throwing on a file system error, which
    // would end the test program.
    std::error_code ignored;
    // A test may have taken rights away from the folder; without them its entries could not be
    // listed or removed. Only the top folder gets them back.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    // The old value is copied before the change, because the pointer from getenv may not outlive
    // it. A variable that was not set leaves m_previous empty and is removed again at the end, not
    // set to an empty text.
    if (const char* previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        set_variable(m_name, *value);
    else
        remove_variable(m_name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous)
        set_variable(m_name, *m_previous);
    else
        remove_variable(m_name);
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines()
    {
        // base_sink holds this same mutex while it calls sink_it_, so lines can be read while
        // other threads log; the caller gets a copy.
        std::lock_guard lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        std::string level;
        switch (message.level) {
        case spdlog::level::err:
            level = "ERROR";
            break;
        case spdlog::level::warn:
            level = "WARN";
            break;
        case spdlog::level::info:
            level = "INFO";
            break;
        default:
            level = "DEBUG";
            break;
        }
        // Name and payload are views without a terminating NUL, hence the explicit sizes. An err
        // record "b" of logger "a" becomes "ERROR a - b".
        m_lines.push_back(level + " " + std::string(message.logger_name.data(), message.logger_name.size()) + " - " +
                          std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override { }

private:
    std::vector<std::string> m_lines;
};

LogCapture::LogCapture()
    : m_sink(std::make_shared<Sink>())
{
    log::install({m_sink}, log::Level::Info);
}

LogCapture::~LogCapture()
{
    log::reset();
}

std::vector<std::string> LogCapture::lines() const
{
    return m_sink->lines();
}

bool LogCapture::has(const std::string& line) const
{
    for (const auto& candidate : lines())
        if (candidate == line)
            return true;
    return false;
}

bool LogCapture::contains(const std::string& text) const
{
    for (const auto& candidate : lines())
        if (candidate.find(text) != std::string::npos)
            return true;
    return false;
}

void write_file(const fs::path& path, const std::string& contents)
{
    // A bare file name has an empty parent path, for which there is no folder to make.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so a caller that must tell missing
    // from empty checks for existence itself.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

#ifdef _WIN32
// On Windows there is no prefix to make: drive_c is an ordinary folder that the platform
// layer reaches for every path on C: (outside this folder), as a prefix's drive_c stands for
// C: under Wine, and the application data folder is APPDATA's.
TestPrefix::TestPrefix()
    : m_prefix("WINEPREFIX", m_dir.path().string())
    , m_config_home("APPDATA", (m_dir.path() / "appdata").string())
{
    fs::create_directories(m_dir.path() / "drive_c");
    fs::create_directories(m_dir.path() / "appdata");
    platform::system_info::set_roaming_app_data_known_folder_override((m_dir.path() / "appdata").string());
    platform::win32::set_drive_folder_override(
        'C', platform::win32::DriveFolder{(m_dir.path() / "drive_c").string(), m_dir.path().string()});
}

TestPrefix::~TestPrefix()
{
    // The overrides go in the destructor's body, before the members are destroyed, so the platform
    // layer does not point at a deleted folder.
    platform::win32::set_drive_folder_override('C', std::nullopt);
    platform::system_info::set_roaming_app_data_known_folder_override(std::nullopt);
}

std::string TestPrefix::windows(const fs::path& host) const
{
    // Works on the text of the paths alone, so the file need not exist. For drive_c\dl\a.zip the
    // relative part is dl\a.zip and the result C:\dl\a.zip; a path outside drive_c begins with
    // ".." and comes back unchanged.
    const fs::path relative = host.lexically_normal().lexically_relative(drive_c());
    if (relative.empty() || relative.native().starts_with(L".."))
        return host.string();
    if (relative == ".")
        return "C:\\";
    return "C:\\" + relative.string();
}
#else
TestPrefix::TestPrefix()
    : m_prefix("WINEPREFIX", m_dir.path().string())
    , m_config_home("XDG_CONFIG_HOME", (m_dir.path() / "appdata").string())
{
    fs::create_directories(m_dir.path() / "drive_c");
    fs::create_directories(m_dir.path() / "appdata");
    fs::create_directories(m_dir.path() / "dosdevices");
    // The target is relative to dosdevices, where the link lies, so "../drive_c" leads to the
    // folder made above.
    fs::create_directory_symlink("../drive_c", m_dir.path() / "dosdevices" / "c:");
    fs::create_directory_symlink("/", m_dir.path() / "dosdevices" / "z:");
}

TestPrefix::~TestPrefix() = default;

std::string TestPrefix::windows(const fs::path& host) const
{
    return platform::WinePrefix(m_dir.path()).to_windows(host);
}
#endif

}  // namespace velk::testing
