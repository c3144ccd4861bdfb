#include "platform/system_info.h"

#include <cctype>
#include <mutex>

#include "platform/system_info_native.h"
#include "platform/system_info_testing.h"

namespace velk::platform::system_info {
namespace {

std::mutex g_override_mutex;
std::optional<std::string> g_executable_override;
std::optional<std::string> g_known_folder_override;

void set_override(std::optional<std::string>& slot, std::optional<std::string> windows_path)
{
    std::lock_guard lock(g_override_mutex);
    slot = std::move(windows_path);
}

// The override when one is set, else what the system answers (asked without the lock held).
Result<std::string> overridden_or(const std::optional<std::string>& slot, Result<std::string> (*ask_system)())
{
    {
        std::lock_guard lock(g_override_mutex);
        if (slot)
            return *slot;
    }
    return ask_system();
}

}  // namespace

void set_executable_path_override(std::optional<std::string> windows_path)
{
    set_override(g_executable_override, std::move(windows_path));
}

Result<std::string> executable_path()
{
    return overridden_or(g_executable_override, running_executable_path);
}

void set_roaming_app_data_known_folder_override(std::optional<std::string> windows_path)
{
    set_override(g_known_folder_override, std::move(windows_path));
}

Result<std::string> roaming_app_data_known_folder()
{
    return overridden_or(g_known_folder_override, system_roaming_app_data_known_folder);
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

}  // namespace velk::platform::system_info
