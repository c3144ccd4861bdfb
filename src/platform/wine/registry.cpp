#include "platform/registry.h"

#include "platform/registry_text.h"
#include "platform/wine/registry_wine.h"
#include "platform/wine/win32_helper.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_runtime.h"

namespace velk::platform::registry {
namespace {

// The registry as the prefix's wineserver holds it, read through the Windows-side helper.
// The hive files answer instead when no wineserver runs for the prefix (it writes them as
// it ends, so they are current) and when the helper cannot run (no wine, no helper file).
std::optional<registry_hive::KeyContents> read_live(const std::filesystem::path& prefix_root,
                                                    const std::vector<std::u16string>& path)
{
    auto client = win32_helper::running_client(prefix_root);
    if (!client) {
        // A helper started while Wine still makes the prefix would keep its wineserver up,
        // and the new registry would not reach system.reg, which the creation waits for
        // before it marks the prefix as made.
        if (!wine_runtime::prefix_ready(prefix_root) || !wine_runtime::wineserver_running(prefix_root) ||
            win32_helper::missed_deadline_lately(prefix_root))
            return std::nullopt;
        auto started = win32_helper::shared_client(prefix_root);
        if (started.is_error())
            return std::nullopt;
        client = started.release_value();
    }
    if (path.empty())
        return std::nullopt;
    const char* root = registry_text::equal_ignoring_case(path[0], u"Machine") ? "HKLM" : "HKU";
    std::u16string below;
    for (size_t i = 1; i < path.size(); ++i) {
        if (i > 1)
            below += u'\\';
        below += path[i];
    }
    auto read = client->read_key(root, registry_text::utf16_to_utf8(below));
    if (read.is_error())
        return std::nullopt;
    registry_hive::KeyContents contents;
    if (read.value().code == kErrorFileNotFound)
        return contents;
    if (read.value().code != kErrorSuccess)
        return std::nullopt;
    contents.exists = true;
    for (auto& value : read.value().values)
        contents.values.push_back({registry_text::utf8_to_utf16(value.name), value.type, std::move(value.data)});
    return contents;
}

}  // namespace

Registry& system_registry()
{
    static WineRegistry registry([] { return WinePrefix::from_environment().root(); }, read_live);
    return registry;
}

}  // namespace velk::platform::registry
