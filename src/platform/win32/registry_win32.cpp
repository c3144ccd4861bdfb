/*
 * Reads the Windows registry in its 64-bit view, either call by call through Win32Registry or a
 * whole key at once through read_key_values. Both answer the Windows status code unchanged, apart
 * from the end of an enumeration, which counts as success. A key from open_key stays open until
 * the caller passes it to close_key; read_key_values opens and closes its own.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

namespace velk::platform::registry {
namespace {

HKEY to_hkey(KeyHandle key)
{
    return reinterpret_cast<HKEY>(key);
}

// Valid because wchar_t is a 16-bit UTF-16 unit on Windows; a null pointer stays null.
const wchar_t* wide(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

}  // namespace

std::uint32_t Win32Registry::open_key(KeyHandle key, const char16_t* sub_key, std::uint32_t options,
                                      std::uint32_t access, KeyHandle* result)
{
    // Checked before the open, since an opened key could not be handed back or closed without it.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LSTATUS status = ::RegOpenKeyExW(to_hkey(key), wide(sub_key), options, access | KEY_WOW64_64KEY, &opened);
    if (status == ERROR_SUCCESS)
        *result = reinterpret_cast<KeyHandle>(opened);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32Registry::query_value(KeyHandle key, const char16_t* value_name, std::uint32_t* type,
                                         std::uint8_t* data, std::uint32_t* data_size)
{
    DWORD value_type = 0;
    // Capacity on the way in, the value's size on the way out: a 4-byte buffer for a 10-byte value
    // gives ERROR_MORE_DATA and 10.
    DWORD size = data_size ? *data_size : 0;
    LSTATUS status =
        ::RegQueryValueExW(to_hkey(key), wide(value_name), nullptr, &value_type, data, data_size ? &size : nullptr);
    if (type)
        *type = value_type;
    if (data_size)
        *data_size = size;
    return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32Registry::close_key(KeyHandle key)
{
    return static_cast<std::uint32_t>(::RegCloseKey(to_hkey(key)));
}

std::uint32_t read_key_values(KeyHandle root, const std::u16string& sub_key, std::vector<Win32Value>& values)
{
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(to_hkey(root), wide(sub_key.c_str()), 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS)
        return static_cast<std::uint32_t>(status);

    DWORD count = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                                &longest_data, nullptr, nullptr);
    // Reached only once the key is open, so a failed open leaves the caller's values as they were.
    values.clear();
    for (DWORD index = 0; status == ERROR_SUCCESS; ++index) {
        // Sizes can grow between the query and the read when a program writes the key now;
        // the read then says so and is repeated with room for the new sizes.
        std::wstring name(longest_name + 1, L'\0');
        std::vector<std::uint8_t> data(longest_data);
        // Counts the terminator going in but not coming out: for "Path" as the longest name, 5
        // goes in and 4 comes back.
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = ::RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_MORE_DATA) {
            // The needed name length is not reported, so the room is doubled; the 256 makes it
            // grow even from 0 (10 becomes 276).
            longest_name = longest_name * 2 + 256;
            longest_data = data_size > longest_data ? data_size : longest_data * 2 + 256;
            status = ERROR_SUCCESS;
            // Cancels the loop's increment so the same value is read again; at index 0 the
            // unsigned wrap returns to 0.
            --index;
            continue;
        }
        if (status == ERROR_NO_MORE_ITEMS) {
            status = ERROR_SUCCESS;
            break;
        }
        if (status != ERROR_SUCCESS)
            break;
        data.resize(data_size);
        values.push_back(
            {std::u16string(reinterpret_cast<const char16_t*>(name.data()), name_size), type, std::move(data)});
    }
    ::RegCloseKey(key);
    return static_cast<std::uint32_t>(status);
}

}  // namespace velk::platform::registry
