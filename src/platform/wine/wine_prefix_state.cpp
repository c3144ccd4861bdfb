#include "platform/wine/wine_prefix_state.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/wine/wine_prefix.h"

namespace velk::platform::wine_prefix_state {
namespace {

namespace fs = std::filesystem;

// What wineserver's loader compares the first line of a hive file with.
constexpr std::string_view kHiveHeader = "WINE REGISTRY Version 2";

// The hive files, which the wineserver writes when it saves the registry. Wine also makes
// dosdevices and drive_c on its first start, but those prove little: the session creates the
// install folder on drive C: before a first installer makes the prefix, and a folder without
// any saved registry is made by `wineboot -i` like a new one.
constexpr std::array<std::string_view, 3> kHiveFiles = {"system.reg", "user.reg", "userdef.reg"};

bool entry_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// False for a file that exists and does not begin with the header line; true for a hive and
// for no file at all (Wine then starts with an empty registry and saves a new one).
bool readable_hive_or_absent(const fs::path& path)
{
    if (!entry_exists(path))
        return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[kHiveHeader.size() + 1] = {};
    ssize_t count;
    do {
        count = ::read(fd, head, sizeof head);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    std::string_view text(head, count > 0 ? static_cast<size_t>(count) : 0);
    return text.size() == sizeof head && text.starts_with(kHiveHeader) && (text.back() == '\n' || text.back() == '\r');
}

}  // namespace

std::optional<std::string> what_wine_lacks(const Facts& facts)
{
    if (facts.system_reg_unreadable)
        return "system.reg is not a Wine registry file";
    if (facts.missing_system_file)
        return "no " + *facts.missing_system_file;
    return std::nullopt;
}

Assessment assess(const Facts& facts)
{
    bool ours = facts.started_mark || facts.made_mark;
    if (ours && !facts.made_mark)
        return {Verdict::HalfMade, "its creation did not finish"};
    if (!ours && !facts.has_registry)
        return {Verdict::Unmade, ""};
    auto lack = what_wine_lacks(facts);
    if (!lack)
        return {Verdict::Made, ""};
    return {ours ? Verdict::DamagedOurs : Verdict::BrokenForeign, *lack};
}

Facts inspect(const fs::path& prefix_root)
{
    Facts facts;
    for (auto hive : kHiveFiles)
        facts.has_registry = facts.has_registry || entry_exists(prefix_root / hive);
    facts.started_mark = entry_exists(prefix_root / kStartedMark);
    facts.made_mark = entry_exists(prefix_root / kMadeMark);
    facts.system_reg_unreadable = !readable_hive_or_absent(prefix_root / "system.reg");
    WinePrefix prefix(prefix_root);
    for (auto file : kSystemFiles) {
        auto host = prefix.resolve(file);
        std::error_code error;
        if (host.is_error() || !fs::is_regular_file(host.value(), error)) {
            facts.missing_system_file = std::string(file);
            break;
        }
    }
    return facts;
}

Error foreign_prefix_error(const fs::path& prefix_root, const Facts& facts)
{
    // Both ways out were tried on Wine 8: without its update stamp Wine copies the system
    // files again, and without system.reg it starts with a new registry that wineboot fills.
    std::string folder = prefix_root.string();
    std::string lack = what_wine_lacks(facts).value_or("");
    if (facts.system_reg_unreadable)
        return Error(fmt::format("The Wine prefix {} is damaged ({}). Move its system.reg aside and run 'wineboot -u' "
                                 "with WINEPREFIX={}, or remove the folder to have it made again.",
                                 folder, lack, folder));
    return Error(fmt::format("The Wine prefix {} is incomplete ({}). Delete its .update-timestamp and run 'wineboot "
                             "-u' with WINEPREFIX={}, or remove the folder to have it made again.",
                             folder, lack, folder));
}

}  // namespace velk::platform::wine_prefix_state
