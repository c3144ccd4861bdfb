/*
 * Reads string values from the Windows registry as UTF-8 text. A root name is mapped to its
 * predefined handle, the key below it is opened, the value's bytes are queried into a buffer that
 * grows on demand, and the bytes are decoded according to their type. The inner steps carry an
 * error text in a Result; the two functions that start from a root name reduce a failure to
 * nullopt or false, and only read_registry_string logs it. Both tie the opened key to a scope
 * guard, so an early return closes it too.
 */
#include "utils/registry.h"

#include <vector>

#include <fmt/format.h>

#include "platform/registry_text.h"
#include "utils/log.h"

namespace velk::utils::registry {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::registry"};
// In bytes, so room for 1024 UTF-16 units, terminator included; a longer value costs another
// query.
constexpr std::uint32_t kInitialBufferSize = 2048;

namespace reg = platform::registry;

// A key handle that is closed when it goes out of scope, whatever path returns.
class OpenKey {
public:
    OpenKey(reg::Registry& registry, reg::KeyHandle handle)
        : m_registry(registry)
        , m_handle(handle)
    {
    }
    ~OpenKey() { m_registry.close_key(m_handle); }
    // Not copyable, because a copy would close the same handle a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    reg::KeyHandle handle() const { return m_handle; }

private:
    reg::Registry& m_registry;
    reg::KeyHandle m_handle;
};

// Any failing status becomes nullopt, so callers cannot tell a missing key from a refused one. On
// success the handle belongs to the caller, who has to close it, here by wrapping it in OpenKey.
std::optional<reg::KeyHandle> open_key(reg::Registry& registry, reg::KeyHandle root, std::string_view path)
{
    std::u16string wide_path = platform::registry_text::utf8_to_utf16(path);
    reg::KeyHandle key = 0;
    if (registry.open_key(root, wide_path.c_str(), 0, reg::kKeyRead, &key) != reg::kErrorSuccess)
        return std::nullopt;
    return key;
}

// Rust's debug quoting of a string, which the log lines of rows have always used.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string debug_form(const SoftwareRegistry& row)
{
    return fmt::format(
        "SoftwareRegistry {{ id: {}, product_type: {}, product_name: {}, registry_root: {}, registry_path: {}, "
        "registry_name: {}, version: {} }}",
        row.id, row.product_type, quoted(row.product_name), quoted(row.registry_root), quoted(row.registry_path),
        quoted(row.registry_name), quoted(row.version));
}

std::optional<reg::KeyHandle> registry_root_from_name(std::string_view name)
{
    if (name == "HKEY_CLASSES_ROOT")
        return reg::kHkeyClassesRoot;
    if (name == "HKEY_CURRENT_USER")
        return reg::kHkeyCurrentUser;
    if (name == "HKEY_LOCAL_MACHINE")
        return reg::kHkeyLocalMachine;
    if (name == "HKEY_USERS")
        return reg::kHkeyUsers;
    if (name == "HKEY_CURRENT_CONFIG")
        return reg::kHkeyCurrentConfig;
    return std::nullopt;
}

Result<std::string> decode_string_value(std::uint32_t type, std::span<const std::uint8_t> data)
{
    if (type != reg::kRegSz && type != reg::kRegExpandSz && type != reg::kRegMultiSz)
        return Error(reg::error_text(reg::kErrorBadFileType));
    std::u16string units;
    units.reserve(data.size() / 2);
    // Each pair is little-endian: 41 00 gives U+0041. The bound is on i + 1, so with five bytes
    // the loop stops after the pair at 2 and never reads past the end.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Trimming has to come before the replacement below. The REG_MULTI_SZ units a, NUL, b, NUL,
    // NUL are cut to a, NUL, b and then become "a\nb"; the other order would leave two line breaks
    // at the end.
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    if (type == reg::kRegMultiSz) {
        for (auto& unit : units)
            if (unit == u'\0')
                unit = u'\n';
    }
    return platform::registry_text::utf16_to_utf8(units);
}

Result<std::string> read_string_value(reg::Registry& registry, reg::KeyHandle key, std::string_view value_name)
{
    std::u16string name = platform::registry_text::utf8_to_utf16(value_name);
    std::vector<std::uint8_t> buffer(kInitialBufferSize);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Repeats rather than retrying once, since another process may store a still larger value
    // between two queries.
    for (;;) {
        // size goes in as the buffer's capacity and comes back as the value's byte count, so it is
        // set afresh on each pass.
        size = static_cast<std::uint32_t>(buffer.size());
        auto status = registry.query_value(key, name.c_str(), &type, buffer.data(), &size);
        if (status == reg::kErrorMoreData) {
            buffer.resize(size);
            continue;
        }
        if (status != reg::kErrorSuccess)
            return Error(reg::error_text(status));
        break;
    }
    // Only the first size bytes belong to the value; the rest of the buffer is filler and must not
    // reach the decoder.
    return decode_string_value(type, std::span<const std::uint8_t>(buffer.data(), size));
}

std::optional<std::string> read_registry_string(std::string_view root_name, std::string_view key_path,
                                                std::string_view value_name)
{
    auto root = registry_root_from_name(root_name);
    if (!root)
        return std::nullopt;
    auto& registry = reg::system_registry();
    OpenKey root_key(registry, *root);
    auto handle = open_key(registry, *root, key_path);
    if (!handle) {
        kLog.error("No registry key, root: {}, path: {}", root_name, key_path);
        return std::nullopt;
    }
    OpenKey key(registry, *handle);
    auto value = read_string_value(registry, key.handle(), value_name);
    if (value.is_error()) {
        kLog.error("Get registry error: {}", value.error().message());
        return std::nullopt;
    }
    return value.release_value();
}

bool is_registry_entry_installed(const SoftwareRegistry& row)
{
    auto root = registry_root_from_name(row.registry_root);
    if (!root)
        return false;
    std::string_view names = row.registry_name;
    // Without a comma find gives npos and substr takes the whole text; "Path,Version" gives
    // "Path". Blanks around a name are not trimmed.
    std::string_view first_name = names.substr(0, names.find(','));
    auto& registry = reg::system_registry();
    OpenKey root_key(registry, *root);
    auto handle = open_key(registry, *root, row.registry_path);
    if (!handle)
        return false;
    OpenKey key(registry, *handle);
    // Both the text and a possible error are dropped here; only whether the read worked counts.
    return read_string_value(registry, key.handle(), first_name).has_value();
}

}  // namespace velk::utils::registry
