// HiveFile: writes the registry hive files of a Wine prefix (system.reg, user.reg) in the
// exact text form wineserver saves, so that tests and helper programs can set up a
// registry the way installers leave it. Not part of the product.
//
//   auto hive = velk::hive_writer::HiveFile::load_from_prefix(prefix, HiveKind::LocalMachine);
//   if (!hive) ...                                   // hive.error().message()
//   hive.value().set_string("Software\\VELK\\Taborin2025", "Path", "C:\\Taborin");
//   auto saved = hive.value().save_to_prefix(prefix);
//
// Key paths are relative to the hive's root, components separated by one backslash
// ("Software\\VELK\\App"); key and value names compare without regard to case, as in the
// registry. Text arguments are UTF-8; an empty value name is the key's default value.
// Saving writes a temporary file beside the target and renames it over the target, so a
// reader never sees half a file. Edit hives only while no wineserver runs: a running one
// overwrites the files with what it holds.
//
// A HiveFile is a plain value: one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
// The value types (platform::registry::kRegSz, ...) are the ones the core reads back.
#include "platform/registry.h"

namespace velk::hive_writer {

enum class HiveKind {
    LocalMachine,  // system.reg, HKEY_LOCAL_MACHINE
    CurrentUser,  // user.reg, HKEY_CURRENT_USER
};

// "system.reg" or "user.reg".
std::string_view hive_file_name(HiveKind kind);
// <prefix_root>/system.reg or <prefix_root>/user.reg.
std::filesystem::path hive_path(const std::filesystem::path& prefix_root, HiveKind kind);

class HiveFile {
public:
    // An empty hive with Wine's header for that file ("#arch=win64").
    explicit HiveFile(HiveKind kind);

    // Reads a hive file; a missing file gives the empty hive. Keys, values, times and
    // options already in the file are kept. Errors: the system's text when the file cannot
    // be read; "not a Wine registry file: <path>" when its first line is not the header.
    static Result<HiveFile> load(const std::filesystem::path& file, HiveKind kind);
    static Result<HiveFile> load_from_prefix(const std::filesystem::path& prefix_root, HiveKind kind);

    HiveKind kind() const { return m_kind; }

    // Each setter creates the key (and its parents) when missing and replaces a value of
    // the same name. Strings are stored with their terminating NUL, as Windows stores them.
    void set_string(std::string_view key, std::string_view name, std::string_view value);  // REG_SZ
    void set_expand_string(std::string_view key, std::string_view name, std::string_view value);  // REG_EXPAND_SZ
    // REG_MULTI_SZ: each string NUL-terminated, then one more NUL.
    void set_multi_string(std::string_view key, std::string_view name, const std::vector<std::string>& values);
    void set_dword(std::string_view key, std::string_view name, std::uint32_t value);  // REG_DWORD
    void set_binary(std::string_view key, std::string_view name, std::vector<std::uint8_t> data);  // REG_BINARY
    // Any type (a platform::registry::kReg* value) with the data bytes exactly as the
    // registry keeps them (a string without its NUL, REG_QWORD, a string with unpaired
    // surrogates...). UTF-16 data is little-endian.
    void set_raw(std::string_view key, std::string_view name, std::uint32_t type, std::vector<std::uint8_t> data);

    // Creates the key without values. Like wineserver, the file names a key without values
    // only while it has no subkeys; otherwise the subkeys imply it.
    void create_key(std::string_view key);
    // True when the value existed.
    bool remove_value(std::string_view key, std::string_view name);
    // Removes the key and everything below it; true when something was removed.
    bool remove_key(std::string_view key);

    // The time stamped on keys that change from now on; nullopt (the default) is the clock.
    void set_write_time(std::optional<std::chrono::system_clock::time_point> time);

    // The whole file as wineserver writes it: header, then keys in registry order
    // (depth first, names sorted without regard to case), values sorted by name.
    std::string text() const;

    // Writes text() to file through a temporary file in the same folder; creates the
    // folder when missing. Errors: the system's text.
    Result<void> save(const std::filesystem::path& file) const;
    Result<void> save_to_prefix(const std::filesystem::path& prefix_root) const;

private:
    struct StoredValue {
        std::u16string name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    struct StoredKey {
        std::vector<std::u16string> path;
        std::uint64_t modified = 0;  // FILETIME ticks
        std::optional<std::u16string> class_name;
        bool is_link = false;
        std::vector<StoredValue> values;
    };

    StoredKey& key_for_update(std::string_view key);
    StoredKey& key_for_update(std::vector<std::u16string> path, std::uint64_t modified);
    std::uint64_t now() const;

    HiveKind m_kind;
    std::string m_arch = "win64";
    std::vector<StoredKey> m_keys;
    std::optional<std::chrono::system_clock::time_point> m_write_time;
};

}  // namespace velk::hive_writer
