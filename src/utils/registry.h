// utils::registry: reading the registry keys that the product family's installers write.
// Log target "velk_lumora_lib::utils::registry".
//
// Registry failures never come out of here as errors: they become nullopt or false, with
// an error-level log line where the contract says so. Stateless; any thread may call.
// Keys are opened for reading in the process's native view and closed before returning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry.h"

namespace velk::utils::registry {

// One row of the product registry table: where a product's installer leaves its key.
struct SoftwareRegistry {
    std::int32_t id = 0;
    std::int32_t product_type = 0;
    std::string product_name;  // for log lines only
    std::string registry_root;  // a root name, see registry_root_from_name
    std::string registry_path;  // key path below the root, "\" between components
    std::string registry_name;  // comma-separated value names; the first one marks "installed"
    std::string version;  // name of the value holding the installed version

    bool operator==(const SoftwareRegistry&) const = default;
};

// The form log lines show a row in:
// SoftwareRegistry { id: 1, product_type: 1, product_name: "ALDER", ... }
std::string debug_form(const SoftwareRegistry& row);

// The predefined root of an exact, case-sensitive root name ("HKEY_LOCAL_MACHINE", ...);
// nullopt for any other text.
std::optional<platform::registry::KeyHandle> registry_root_from_name(std::string_view name);

// A string value (REG_SZ, REG_EXPAND_SZ unexpanded, or REG_MULTI_SZ joined by "\n").
// nullopt when the root name is unknown (no log line), when the key does not open (logs
// "No registry key, root: <root>, path: <path>") or when the value is missing or not a
// string (logs "Get registry error: <error text>").
std::optional<std::string> read_registry_string(std::string_view root_name, std::string_view key_path,
                                                std::string_view value_name);

// True when the row's key opens and its first listed value reads as a string (any
// string, the empty one included). Writes no log line.
bool is_registry_entry_installed(const SoftwareRegistry& row);

// Reads one value of an open key as a string: queries with a buffer of 2048 bytes that
// grows to the size the registry reports. Errors: the Windows error's text (2 for a
// missing value, 222 for a type other than the three string types).
Result<std::string> read_string_value(platform::registry::Registry& registry, platform::registry::KeyHandle key,
                                      std::string_view value_name);

// The text of string value data: whole UTF-16 code units (an odd last byte is dropped),
// an unpaired surrogate as U+FFFD, trailing NULs removed, and for REG_MULTI_SZ every
// remaining NUL turned into "\n". Errors: Windows error 222 for other types.
Result<std::string> decode_string_value(std::uint32_t type, std::span<const std::uint8_t> data);

}  // namespace velk::utils::registry
