#include "platform/wine/registry_wine.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry_text.h"
#include "platform/wine/registry_wine_testing.h"

namespace velk::platform::registry {
namespace {

// The user wineserver loads user.reg for.
constexpr std::u16string_view kUserSid = u"S-1-5-21-0-0-0-1000";

bool is_predefined(KeyHandle key)
{
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine || key == kHkeyUsers ||
           key == kHkeyCurrentConfig;
}

std::vector<std::u16string> predefined_path(KeyHandle key)
{
    switch (key) {
    case kHkeyClassesRoot:
        return {u"Machine", u"Software", u"Classes"};
    case kHkeyCurrentUser:
        return {u"User", std::u16string(kUserSid)};
    case kHkeyLocalMachine:
        return {u"Machine"};
    case kHkeyUsers:
        return {u"User"};
    // CurrentControlSet is a link to ControlSet001 in every Wine prefix.
    case kHkeyCurrentConfig:
        return {u"Machine", u"System", u"ControlSet001", u"Hardware Profiles", u"Current"};
    default:
        return {};
    }
}

std::u16string_view terminated(const char16_t* text)
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

// The file's bytes; empty when it is missing or cannot be read (a hive in that state is an
// empty registry, not a failure).
std::string read_hive_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string contents;
    struct stat status { };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        contents.reserve(static_cast<size_t>(status.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                contents.clear();
                break;
            }
            if (count == 0)
                break;
            contents.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(fd);
    return contents;
}

}  // namespace

WineRegistry::WineRegistry(std::function<std::filesystem::path()> prefix_root, LiveSource live)
    : m_prefix_root(std::move(prefix_root))
    , m_live(std::move(live))
{
}

bool WineRegistry::path_of(KeyHandle key, std::vector<std::u16string>& path) const
{
    if (is_predefined(key)) {
        path = predefined_path(key);
        return true;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_open.find(key);
    if (found == m_open.end())
        return false;
    path = found->second->path;
    return true;
}

std::shared_ptr<const WineRegistry::OpenKey> WineRegistry::load(std::vector<std::u16string> path) const
{
    using registry_text::equal_ignoring_case;
    const char* file = nullptr;
    size_t hive_depth = 0;  // components of path that name the hive itself
    if (!path.empty() && equal_ignoring_case(path[0], u"Machine")) {
        file = "system.reg";
        hive_depth = 1;
    } else if (!path.empty() && equal_ignoring_case(path[0], u"User")) {
        if (path.size() == 1)
            return std::make_shared<OpenKey>(OpenKey{std::move(path), {}});
        if (equal_ignoring_case(path[1], kUserSid))
            file = "user.reg";
        else if (equal_ignoring_case(path[1], u".Default"))
            file = "userdef.reg";
        hive_depth = 2;
    }
    if (!file)
        return nullptr;

    std::filesystem::path prefix_root = m_prefix_root();
    std::optional<registry_hive::KeyContents> live;
    if (m_live)
        live = m_live(prefix_root, path);
    std::vector<std::u16string> inside(path.begin() + static_cast<std::ptrdiff_t>(hive_depth), path.end());
    auto contents = live ? std::move(*live) : registry_hive::find_key(read_hive_file(prefix_root / file), inside);
    if (!contents.exists)
        return nullptr;
    return std::make_shared<OpenKey>(OpenKey{std::move(path), std::move(contents.values)});
}

std::uint32_t WineRegistry::open_key(KeyHandle key, const char16_t* sub_key, std::uint32_t, std::uint32_t,
                                     KeyHandle* result)
{
    if (!result)
        return kErrorInvalidParameter;
    std::vector<std::u16string> path;
    if (!path_of(key, path))
        return kErrorInvalidHandle;
    std::u16string_view relative = terminated(sub_key);
    if (!relative.empty() && relative[0] == u'\\')
        return kErrorBadPathname;
    for (auto& component : registry_hive::split_path(relative))
        path.push_back(std::move(component));

    auto opened = load(std::move(path));
    if (!opened)
        return kErrorFileNotFound;
    std::lock_guard lock(m_mutex);
    KeyHandle handle = m_next_handle;
    m_next_handle += 4;
    m_open.emplace(handle, std::move(opened));
    *result = handle;
    return kErrorSuccess;
}

std::uint32_t WineRegistry::query_value(KeyHandle key, const char16_t* value_name, std::uint32_t* type,
                                        std::uint8_t* data, std::uint32_t* data_size)
{
    if (data && !data_size)
        return kErrorInvalidParameter;
    std::shared_ptr<const OpenKey> opened;
    if (is_predefined(key)) {
        opened = load(predefined_path(key));
        if (!opened)
            return kErrorFileNotFound;
    } else {
        std::lock_guard lock(m_mutex);
        auto found = m_open.find(key);
        if (found == m_open.end())
            return kErrorInvalidHandle;
        opened = found->second;
    }

    std::u16string_view name = terminated(value_name);
    const registry_hive::Value* value = nullptr;
    for (const auto& candidate : opened->values) {
        if (registry_text::equal_ignoring_case(candidate.name, name)) {
            value = &candidate;
            break;
        }
    }
    if (!value)
        return kErrorFileNotFound;

    if (type)
        *type = value->type;
    auto size = static_cast<std::uint32_t>(value->data.size());
    if (data) {
        if (*data_size < size) {
            *data_size = size;
            return kErrorMoreData;
        }
        if (size > 0)
            std::memcpy(data, value->data.data(), size);
    }
    if (data_size)
        *data_size = size;
    return kErrorSuccess;
}

std::uint32_t WineRegistry::close_key(KeyHandle key)
{
    if (is_predefined(key))
        return kErrorSuccess;
    std::lock_guard lock(m_mutex);
    return m_open.erase(key) > 0 ? kErrorSuccess : kErrorInvalidHandle;
}

std::size_t open_handle_count(const WineRegistry& registry)
{
    std::lock_guard lock(registry.m_mutex);
    return registry.m_open.size();
}

}  // namespace velk::platform::registry
