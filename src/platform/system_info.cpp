/*
 * Answers questions about the running process and its user from environment variables,
 * /proc/self/exe and gethostname(). Lookups with several sources try them in a fixed order, and an
 * empty variable counts as unset. Paths pass through file_system::to_windows, apart from the
 * executable override, which is returned as it was given. That override is the only state kept
 * here, and a mutex guards it.
 */
#include "platform/system_info.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/file_system.h"

namespace velk::platform::system_info {
namespace {

std::mutex g_override_mutex;
std::optional<std::string> g_executable_override;

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

void set_executable_path_override(std::optional<std::string> windows_path)
{
    std::lock_guard lock(g_override_mutex);
    // nullopt brings back the /proc/self/exe lookup.
    g_executable_override = std::move(windows_path);
}

Result<std::string> executable_path()
{
    {
        std::lock_guard lock(g_override_mutex);
        if (g_executable_override)
            return *g_executable_override;
    }
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
        return Error::from_errno(errno);
    // readlink() writes no terminating NUL, so its return value alone gives the length.
    buffer.resize(static_cast<size_t>(length));
    return file_system::to_windows(buffer);
}

Result<std::string> roaming_app_data()
{
    if (auto config_home = environment("XDG_CONFIG_HOME"))
        return file_system::to_windows(*config_home);
    if (auto home = environment("HOME"))
        return file_system::to_windows(*home + "/.config");
    return Error("environment variable not found");
}

std::optional<std::string> locale_to_language_tag(std::string_view locale)
{
    // Drop the codeset and modifier: "zh_TW.UTF-8@radical" -> "zh_TW".
    size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos)
        locale = locale.substr(0, cut);
    if (locale.empty())
        return std::nullopt;
    // Tested after the cut, so "C.UTF-8" also gives "en-US".
    if (locale == "C" || locale == "POSIX")
        return std::string("en-US");
    std::string tag;
    for (char c : locale) {
        if (c == '_' || c == '-')
            tag += '-';
        else if (std::isalnum(static_cast<unsigned char>(c)))
            tag += c;
        else
            return std::nullopt;
    }
    // front() is valid here: the name was not empty, and each character either added to tag or
    // ended the call.
    if (tag.front() == '-')
        return std::nullopt;
    return tag;
}

Result<std::string> system_language_tag()
{
    if (auto language = environment("LANGUAGE")) {
        std::string_view list = *language;
        // "de_AT:en" gives "de_AT"; without a colon the whole value is taken. An entry that yields
        // no tag falls through to the variables below, not to the next entry.
        std::string_view first = list.substr(0, list.find(':'));
        if (auto tag = locale_to_language_tag(first))
            return *tag;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment(name)) {
            if (auto tag = locale_to_language_tag(*value))
                return *tag;
        }
    }
    return Error("The system has no preferred user interface language.");
}

std::optional<std::string> host_name()
{
    if (auto name = environment("COMPUTERNAME"))
        return name;
    char buffer[256] = {};
    // The spare zeroed byte keeps the name terminated even if gethostname() cuts it.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return std::nullopt;
    return std::string(buffer);
}

}  // namespace velk::platform::system_info
