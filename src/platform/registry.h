// The registry as the core reads it: the three Windows calls RegOpenKeyExW,
// RegQueryValueExW and RegCloseKey, with their handles, value types and error codes, so
// that the reading algorithms above this layer are written once for every platform.
// On Linux the backend reads the hive files of the current Wine prefix (registry_wine.h);
// a Windows backend would forward to the system calls.
//
// Read only. Every call answers a Windows error code (kErrorSuccess on success). Any
// thread may call; handles may be used from any thread but must be closed exactly once.
#pragma once

#include <cstdint>
#include <string>

namespace velk::platform::registry {

// HKEY: an opaque handle. The predefined roots have the values Windows gives them.
using KeyHandle = std::uintptr_t;
inline constexpr KeyHandle kHkeyClassesRoot = 0x80000000;
inline constexpr KeyHandle kHkeyCurrentUser = 0x80000001;
inline constexpr KeyHandle kHkeyLocalMachine = 0x80000002;
inline constexpr KeyHandle kHkeyUsers = 0x80000003;
inline constexpr KeyHandle kHkeyPerformanceData = 0x80000004;
inline constexpr KeyHandle kHkeyCurrentConfig = 0x80000005;

// Windows error codes the calls answer.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorBadFileType = 222;
inline constexpr std::uint32_t kErrorMoreData = 234;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access mask for reading a key.
inline constexpr std::uint32_t kKeyRead = 0x20019;

class Registry {
public:
    virtual ~Registry() = default;

    // RegOpenKeyExW. sub_key is a NUL-terminated path below key, components separated by
    // backslashes; nullptr or "" opens key itself. Answers kErrorFileNotFound when the key
    // does not exist, kErrorInvalidHandle for an unknown key handle, kErrorBadPathname for
    // a path that starts with a backslash. On success *result is a handle to close.
    virtual std::uint32_t open_key(KeyHandle key, const char16_t* sub_key, std::uint32_t options, std::uint32_t access,
                                   KeyHandle* result) = 0;

    // RegQueryValueExW. value_name is NUL-terminated; nullptr or "" is the default value.
    // type, data and data_size may each be nullptr. With data, *data_size is the buffer's
    // size in bytes on entry. Answers kErrorFileNotFound for a missing value; with a buffer
    // too small, kErrorMoreData with *data_size set to the size needed (and *type set);
    // without data, success with that size. On success *data_size is the data's size.
    virtual std::uint32_t query_value(KeyHandle key, const char16_t* value_name, std::uint32_t* type,
                                      std::uint8_t* data, std::uint32_t* data_size) = 0;

    // RegCloseKey. Closing a predefined root is a success that does nothing.
    virtual std::uint32_t close_key(KeyHandle key) = 0;
};

// The process's registry: the Wine hive reader of the prefix that WINEPREFIX names at the
// time of each open_key.
Registry& system_registry();

// The display text of a Windows error code, as Windows formats it for a person, followed
// by " (os error N)": "The system cannot find the file specified. (os error 2)".
std::string error_text(std::uint32_t code);

}  // namespace velk::platform::registry
