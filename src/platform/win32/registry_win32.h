// Win32Registry: the Registry calls forwarded to the Windows registry API of the process it
// runs in (RegOpenKeyExW, RegQueryValueExW, RegCloseKey), always in the native 64-bit view
// like the hive reader. Also the whole-key read that the helper answers with. Windows only;
// any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace velk::platform::registry {

class Win32Registry final : public Registry {
public:
    std::uint32_t open_key(KeyHandle key, const char16_t* sub_key, std::uint32_t options, std::uint32_t access,
                           KeyHandle* result) override;
    std::uint32_t query_value(KeyHandle key, const char16_t* value_name, std::uint32_t* type, std::uint8_t* data,
                              std::uint32_t* data_size) override;
    std::uint32_t close_key(KeyHandle key) override;
};

// One value of a key, as RegEnumValueW gives it.
struct Win32Value {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Every value of the key at sub_key below root. Answers a Windows error code: success, or
// the code of RegOpenKeyExW / RegEnumValueW (2 when the key does not exist).
std::uint32_t read_key_values(KeyHandle root, const std::u16string& sub_key, std::vector<Win32Value>& values);

}  // namespace velk::platform::registry
