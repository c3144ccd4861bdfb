#include "platform/system_info.h"

#include <cctype>
#include <mutex>

#include "platform/system_info_native.h"

namespace velk::platform::system_info {
namespace {

std::mutex g_override_mutex;
std::optional<std::string> g_executable_override;

}  // namespace

void set_executable_path_override(std::optional<std::string> windows_path)
{
    std::lock_guard lock(g_override_mutex);
    g_executable_override = std::move(windows_path);
}

Result<std::string> executable_path()
{
    {
        std::lock_guard lock(g_override_mutex);
        if (g_executable_override)
            return *g_executable_override;
    }
    return running_executable_path();
}

std::optional<std::string> locale_to_language_tag(std::string_view locale)
{
    // Drop the codeset and modifier: "zh_TW.UTF-8@radical" -> "zh_TW".
    size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos)
        locale = locale.substr(0, cut);
    if (locale.empty())
        return std::nullopt;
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
    if (tag.front() == '-')
        return std::nullopt;
    return tag;
}

}  // namespace velk::platform::system_info
