// WineRegistry: the Registry calls answered from a Wine prefix's hive files, the way
// wineserver maps the predefined roots:
//   HKEY_LOCAL_MACHINE   system.reg
//   HKEY_CURRENT_USER    user.reg (HKEY_USERS\S-1-5-21-0-0-0-1000)
//   HKEY_USERS           S-1-5-21-0-0-0-1000 -> user.reg, .Default -> userdef.reg
//   HKEY_CLASSES_ROOT    system.reg, Software\Classes
//   HKEY_CURRENT_CONFIG  system.reg, System\ControlSet001\Hardware Profiles\Current
// (HKEY_PERFORMANCE_DATA is not kept in a hive: an invalid handle here.)
//
// open_key reads the hive file afresh, because installers write it while the core runs,
// and keeps a copy of the key's values until close_key. Names compare without regard to
// case. The view is the native 64-bit one: no path is redirected to Wow6432Node, so keys
// that a 32-bit installer wrote there are not found under their plain path.
// A missing or unreadable hive, or one without Wine's header, is an empty registry.
// A live source, when given, is asked first at each open_key: the registry that a running
// wineserver holds is newer than its hive files (it writes them only now and then).
// Thread-safe: the table of open handles is guarded by a mutex.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"
#include "platform/wine/registry_hive.h"

namespace velk::platform::registry {

class WineRegistry final : public Registry {
public:
    // Answers the key at a path below \Registry ({"Machine", ...} or {"User", <sid>, ...})
    // of the prefix, or nullopt to let the hive files answer.
    using LiveSource = std::function<std::optional<registry_hive::KeyContents>(
        const std::filesystem::path& prefix_root, const std::vector<std::u16string>& path)>;

    // prefix_root is asked on every open_key, so a changed WINEPREFIX takes effect.
    explicit WineRegistry(std::function<std::filesystem::path()> prefix_root, LiveSource live = {});

    std::uint32_t open_key(KeyHandle key, const char16_t* sub_key, std::uint32_t options, std::uint32_t access,
                           KeyHandle* result) override;
    std::uint32_t query_value(KeyHandle key, const char16_t* value_name, std::uint32_t* type, std::uint8_t* data,
                              std::uint32_t* data_size) override;
    std::uint32_t close_key(KeyHandle key) override;

private:
    // The tests' seam (registry_wine_testing.h).
    friend std::size_t open_handle_count(const WineRegistry& registry);

    struct OpenKey {
        // The key's path below \Registry, e.g. {"Machine", "Software", "VELK"}.
        std::vector<std::u16string> path;
        std::vector<registry_hive::Value> values;
    };

    // The path below \Registry of a handle; false for an unknown handle.
    bool path_of(KeyHandle key, std::vector<std::u16string>& path) const;
    // Reads the key at a path below \Registry from its hive; nullptr when it does not exist.
    std::shared_ptr<const OpenKey> load(std::vector<std::u16string> path) const;

    std::function<std::filesystem::path()> m_prefix_root;
    LiveSource m_live;
    mutable std::mutex m_mutex;
    std::unordered_map<KeyHandle, std::shared_ptr<const OpenKey>> m_open;
    KeyHandle m_next_handle = 0x1000;
};

}  // namespace velk::platform::registry
