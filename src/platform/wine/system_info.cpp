#include "platform/system_info.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/system_info_native.h"

namespace velk::platform::system_info {
namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

Result<std::string> running_executable_path()
{
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
        return Error::from_errno(errno);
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

Result<std::string> system_roaming_app_data_known_folder()
{
    return roaming_app_data();
}

Result<std::string> system_language_tag()
{
    if (auto language = environment("LANGUAGE")) {
        std::string_view list = *language;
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
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return std::nullopt;
    return std::string(buffer);
}

}  // namespace velk::platform::system_info
