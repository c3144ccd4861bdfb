/*
 * Holds one registry hive in memory as a flat list of keys, each with its full path, and converts
 * it from and to Wine's text form. Loading parses a file and merges its blocks into that list; the
 * typed setters turn their argument into registry bytes and all end in set_raw, which finds or
 * adds the key and stamps its time. The list keeps insertion order, and text() sorts pointers into
 * it when output is wanted. save() writes that text out, so changes stay in memory until it is
 * called.
 */
#include "hive_writer.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/registry_text.h"
#include "platform/wine/registry_hive.h"

namespace velk::hive_writer {
namespace {

namespace hive = platform::registry_hive;
namespace registry = platform::registry;
namespace text = platform::registry_text;

// Splits each unit by shifts, low byte first, so the result does not depend on the host's byte
// order: u'A' (0x0041) becomes 41 00. Surrogates pass through as the two separate units they are.
std::vector<std::uint8_t> utf16_bytes(std::u16string_view units)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// The terminating NUL is part of the stored data: "AB" gives the six bytes 41 00 42 00 00 00, and
// an empty string still gives two.
std::vector<std::uint8_t> string_bytes(std::string_view utf8)
{
    std::u16string units = text::utf8_to_utf16(utf8);
    units += u'\0';
    return utf16_bytes(units);
}

// Compares component by component, with a shorter path before its extensions. Comparing joined
// strings would put "A B" between "A" and "A\C", because a space sorts below a backslash; here
// "A\C" follows "A" directly. text() depends on that to spot subkeys by looking at one neighbour.
bool path_less(const std::vector<std::u16string>& left, const std::vector<std::u16string>& right)
{
    size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        int order = text::compare_ignoring_case(left[i], right[i]);
        if (order != 0)
            return order < 0;
    }
    return left.size() < right.size();
}

// True when `path` starts with all components of `prefix` (equal paths included).
bool starts_with_path(const std::vector<std::u16string>& path, const std::vector<std::u16string>& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!text::equal_ignoring_case(path[i], prefix[i]))
            return false;
    return true;
}

std::string join_path(const std::vector<std::u16string>& path)
{
    // The separators are backslashes too, so they come out doubled like escaped ones.
    std::string out;
    // Each component is encoded on its own and the separator added afterwards, so the path
    // Software, VELK comes out with two backslash characters between the names.
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0)
            out += "\\\\";
        out += hive::encode_string(path[i], "[]");
    }
    return out;
}

}  // namespace

std::string_view hive_file_name(HiveKind kind)
{
    return kind == HiveKind::LocalMachine ? "system.reg" : "user.reg";
}

std::filesystem::path hive_path(const std::filesystem::path& prefix_root, HiveKind kind)
{
    return prefix_root / hive_file_name(kind);
}

HiveFile::HiveFile(HiveKind kind)
    : m_kind(kind)
{
}

Result<HiveFile> HiveFile::load(const std::filesystem::path& file, HiveKind kind)
{
    HiveFile result(kind);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Copied before exists() runs, since that call may change errno. A stream that failed
        // without setting errno is reported as EIO.
        int error = errno;
        std::error_code ignored;
        if (!std::filesystem::exists(file, ignored))
            return result;
        return Error::from_errno(error != 0 ? error : EIO);
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        return Error::from_errno(EIO);

    auto parsed = hive::parse(contents.str());
    if (!parsed.has_header)
        return Error("not a Wine registry file: " + file.string());
    // A file that names no architecture keeps the default from the class.
    if (parsed.arch)
        result.m_arch = *parsed.arch;
    for (auto& block : parsed.keys) {
        // Blocks whose paths differ only in case merge into one key, which keeps the spelling and
        // time of the first block. A block without a time gets the current one.
        auto& key = result.key_for_update(hive::split_path(block.path), block.modified.value_or(result.now()));
        if (block.class_name)
            key.class_name = block.class_name;
        key.is_link = key.is_link || block.is_link;
        for (auto& value : block.values) {
            auto existing = std::find_if(key.values.begin(), key.values.end(), [&](const StoredValue& stored) {
                return text::equal_ignoring_case(stored.name, value.name);
            });
            // For a repeated value name the later type and data win, while the first spelling and
            // position stay.
            if (existing != key.values.end()) {
                existing->type = value.type;
                existing->data = std::move(value.data);
            } else {
                key.values.push_back(StoredValue{std::move(value.name), value.type, std::move(value.data)});
            }
        }
    }
    return result;
}

Result<HiveFile> HiveFile::load_from_prefix(const std::filesystem::path& prefix_root, HiveKind kind)
{
    return load(hive_path(prefix_root, kind), kind);
}

std::uint64_t HiveFile::now() const
{
    // A fixed write time replaces the clock here, which makes the output of text() repeatable for
    // tests.
    auto time = m_write_time.value_or(std::chrono::system_clock::now());
    // FILETIME counts units of 100 ns, hence the division: one second after the Unix epoch is
    // 10,000,000 ticks, added to the FILETIME value of the epoch itself.
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() / 100;
    return hive::filetime_from_unix_seconds(0) + static_cast<std::uint64_t>(ticks);
}

void HiveFile::set_write_time(std::optional<std::chrono::system_clock::time_point> time)
{
    m_write_time = time;
}

// The only place that adds to m_keys, so a path occurs there once. `modified` is used just for a
// new key; an existing one keeps its time, and callers that change it stamp it themselves. Parents
// get no entry of their own, as the longer path implies them. The returned reference points into
// the vector, so it must not be held across another call that may add a key.
HiveFile::StoredKey& HiveFile::key_for_update(std::vector<std::u16string> path, std::uint64_t modified)
{
    // Equal length plus a matching prefix means the same path, ignoring case.
    for (auto& key : m_keys)
        if (key.path.size() == path.size() && starts_with_path(key.path, path))
            return key;
    m_keys.push_back(StoredKey{std::move(path), modified, std::nullopt, false, {}});
    return m_keys.back();
}

HiveFile::StoredKey& HiveFile::key_for_update(std::string_view key)
{
    return key_for_update(hive::split_path(text::utf8_to_utf16(key)), now());
}

void HiveFile::set_raw(std::string_view key, std::string_view name, std::uint32_t type, std::vector<std::uint8_t> data)
{
    auto& stored = key_for_update(key);
    // Stamped on every call, even when the new data equals the old.
    stored.modified = now();
    std::u16string value_name = text::utf8_to_utf16(name);
    for (auto& value : stored.values) {
        // The registry keeps the spelling of the name that was set first.
        if (text::equal_ignoring_case(value.name, value_name)) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    stored.values.push_back(StoredValue{std::move(value_name), type, std::move(data)});
}

void HiveFile::set_string(std::string_view key, std::string_view name, std::string_view value)
{
    set_raw(key, name, registry::kRegSz, string_bytes(value));
}

void HiveFile::set_expand_string(std::string_view key, std::string_view name, std::string_view value)
{
    set_raw(key, name, registry::kRegExpandSz, string_bytes(value));
}

void HiveFile::set_multi_string(std::string_view key, std::string_view name, const std::vector<std::string>& values)
{
    // {"a", "bc"} becomes a, NUL, b, c, NUL, NUL: six units, twelve bytes. An empty list leaves
    // the single closing NUL.
    std::u16string units;
    for (const auto& value : values) {
        units += text::utf8_to_utf16(value);
        units += u'\0';
    }
    units += u'\0';
    set_raw(key, name, registry::kRegMultiSz, utf16_bytes(units));
}

void HiveFile::set_dword(std::string_view key, std::string_view name, std::uint32_t value)
{
    // Little-endian by shifts: 0x12345678 is stored as 78 56 34 12.
    set_raw(key, name, registry::kRegDword,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void HiveFile::set_binary(std::string_view key, std::string_view name, std::vector<std::uint8_t> data)
{
    set_raw(key, name, registry::kRegBinary, std::move(data));
}

void HiveFile::create_key(std::string_view key)
{
    // For a key that already exists this changes nothing, not even its time.
    key_for_update(key);
}

bool HiveFile::remove_value(std::string_view key, std::string_view name)
{
    auto path = hive::split_path(text::utf8_to_utf16(key));
    std::u16string value_name = text::utf8_to_utf16(name);
    for (auto& stored : m_keys) {
        if (stored.path.size() != path.size() || !starts_with_path(stored.path, path))
            continue;
        auto found = std::find_if(stored.values.begin(), stored.values.end(), [&](const StoredValue& value) {
            return text::equal_ignoring_case(value.name, value_name);
        });
        if (found == stored.values.end())
            return false;
        // The key stays even when its last value goes. Its time changes only here, so a failed
        // removal leaves the hive untouched.
        stored.values.erase(found);
        stored.modified = now();
        return true;
    }
    return false;
}

bool HiveFile::remove_key(std::string_view key)
{
    auto path = hive::split_path(text::utf8_to_utf16(key));
    // Matching whole components means that removing "Software\VELK" also takes "Software\VELK\App"
    // but leaves "Software\VELK2". The parent's time is not changed.
    auto removed = std::erase_if(m_keys, [&](const StoredKey& stored) { return starts_with_path(stored.path, path); });
    return removed > 0;
}

std::string HiveFile::text() const
{
    // Sorting pointers leaves m_keys in its own order, which this const method could not alter,
    // and avoids copying the keys.
    std::vector<const StoredKey*> order;
    order.reserve(m_keys.size());
    for (const auto& key : m_keys)
        order.push_back(&key);
    std::sort(order.begin(), order.end(),
              [](const StoredKey* left, const StoredKey* right) { return path_less(left->path, right->path); });

    std::string out(hive::kHeader);
    out += m_kind == HiveKind::LocalMachine ? "\n;; All keys relative to REGISTRY\\\\Machine\n"
                                            : "\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n";
    out += "\n#arch=" + m_arch + "\n";
    for (size_t i = 0; i < order.size(); ++i) {
        const StoredKey& key = *order[i];
        // Sorted order puts a key's subkeys right after it.
        bool has_subkeys = i + 1 < order.size() && order[i + 1]->path.size() > key.path.size() &&
                           starts_with_path(order[i + 1]->path, key.path);
        // A key skipped here does not get its time written either. One with a class name or link
        // flag is always written, since its subkeys' lines cannot carry those.
        if (key.values.empty() && has_subkeys && !key.class_name && !key.is_link)
            continue;
        // The bracket line carries whole Unix seconds; the #time line below it keeps the full tick
        // count in hexadecimal.
        out += fmt::format("\n[{}] {}\n", join_path(key.path), hive::unix_seconds_from_filetime(key.modified));
        out += fmt::format("#time={:x}\n", key.modified);
        if (key.class_name)
            out += "#class=\"" + hive::encode_string(*key.class_name, "\"\"") + "\"\n";
        if (key.is_link)
            out += "#link\n";
        std::vector<const StoredValue*> values;
        for (const auto& value : key.values)
            values.push_back(&value);
        std::sort(values.begin(), values.end(), [](const StoredValue* left, const StoredValue* right) {
            return text::compare_ignoring_case(left->name, right->name) < 0;
        });
        for (const auto* value : values)
            out += hive::format_value(hive::Value{value->name, value->type, value->data}) + "\n";
    }
    return out;
}

Result<void> HiveFile::save(const std::filesystem::path& file) const
{
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            return Error::from_error_code(error);
    }
    // The temporary file must share the target's folder because rename() replaces a file
    // atomically only within one file system. For a bare file name the parent path is empty and
    // both land in the working directory.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp() overwrites the six X characters in place, so the string then holds the real name
    // used for the rename and the clean-up. It creates the file readable by its owner only, which
    // is why the mode is widened next.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Error::from_errno(errno);
    ::fchmod(fd, 0644);
    std::string contents = text();
    size_t written = 0;
    // write() may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
    // offset 4096 with 5904 left. An interrupted call is simply repeated.
    while (written < contents.size()) {
        ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first, because close() and unlink() can overwrite errno.
            int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return Error::from_errno(saved);
        }
        written += static_cast<size_t>(count);
    }
    // close() can report a delayed write error; the rename is then skipped and the old target
    // stays as it was.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return Error::from_errno(saved);
    }
    return {};
}

Result<void> HiveFile::save_to_prefix(const std::filesystem::path& prefix_root) const
{
    return save(hive_path(prefix_root, m_kind));
}

}  // namespace velk::hive_writer
