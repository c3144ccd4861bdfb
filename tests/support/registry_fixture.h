// RegistryFixture: the keys and values a test puts where the core's registry reads look.
//
// When it ends, the fixture leaves the registry as it found it. On Linux the core reads the
// hive files of the current Wine prefix, so the fixture edits system.reg and user.reg of the
// test's prefix (with no wineserver running for it) and at its end puts back the files as
// they were (or removes them). On Windows the core reads the system registry, so the fixture
// writes real keys in the native 64-bit view and at its end restores the values it changed
// in keys that were already there and deletes the keys it created itself, deepest first;
// nothing else is touched. Each change is first written to a journal key of its own in
// HKEY_CURRENT_USER, so that when a test program is killed before its fixture ends, the next
// fixture that finds no other alive undoes what it left.
//
// Test programs that run at the same time on Windows share one registry, so a fixture holds
// a named lock from its construction to its end: fixtures of different programs take turns.
// A test that only expects keys to be absent still makes a fixture, to hold that lock.
//
//   testing::TestPrefix prefix;
//   testing::RegistryFixture registry(prefix);       // after the prefix it writes into
//   ASSERT_TRUE(registry.set_string(testing::RegistryHive::CurrentUser, "Software\\VELK\\App", "Path", "C:\\App"));
//
// Key paths are relative to the hive's root, components separated by one backslash; names
// compare without regard to case, as in the registry. Text is UTF-8; an empty value name is
// the key's default value. Every setter creates the key and its parents when missing.
// One thread at a time; on Windows the thread that made the fixture also ends it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "test_support.h"

namespace velk::testing {

enum class RegistryHive {
    LocalMachine,  // HKEY_LOCAL_MACHINE (system.reg)
    CurrentUser,  // HKEY_CURRENT_USER (user.reg)
};

class RegistryFixture {
public:
    explicit RegistryFixture(const TestPrefix& prefix);
    ~RegistryFixture();
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

    Result<void> create_key(RegistryHive hive, std::string_view key);
    // REG_SZ and REG_EXPAND_SZ, stored with their terminating NUL as Windows stores them.
    Result<void> set_string(RegistryHive hive, std::string_view key, std::string_view name, std::string_view value);
    Result<void> set_expand_string(RegistryHive hive, std::string_view key, std::string_view name,
                                   std::string_view value);
    // REG_MULTI_SZ: each string NUL-terminated, then one more NUL.
    Result<void> set_multi_string(RegistryHive hive, std::string_view key, std::string_view name,
                                  const std::vector<std::string>& values);
    Result<void> set_dword(RegistryHive hive, std::string_view key, std::string_view name, std::uint32_t value);
    Result<void> set_binary(RegistryHive hive, std::string_view key, std::string_view name,
                            std::vector<std::uint8_t> data);
    // Any type (a platform::registry::kReg* value) with the data bytes exactly as the
    // registry keeps them (a string without its NUL, unpaired surrogates...); UTF-16 data is
    // little-endian.
    Result<void> set_raw(RegistryHive hive, std::string_view key, std::string_view name, std::uint32_t type,
                         std::vector<std::uint8_t> data);

private:
    struct Backend;
    std::unique_ptr<Backend> m_backend;
};

}  // namespace velk::testing
