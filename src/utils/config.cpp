/*
 * Works out what the installer run installs and returns it as one InstallConfig, taken from ids in
 * the executable's own file name or, failing that, from a JSON file near the executable.
 * load_install_config drives both routes: names go through parse_name_conf, JSON through
 * resolve_work_folder, parse_json_conf and has_web_packages. A name with '@' but no usable ids is
 * logged and falls through to the JSON route, whose errors go back to the caller.
 */
#include "utils/config.h"

#include <charconv>
#include <memory>
#include <regex>
#include <system_error>

#include "platform/file_system.h"
#include "platform/system_info.h"
#include "platform/windows_path.h"
#include "utils/log.h"
#include "utils/strict_json.h"

namespace velk::utils {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils"};
namespace windows_path = platform::windows_path;
using json::Json;

// The "introduce" map of an entry: one description text per language code, added to into.
Result<void> parse_introduce(const Json& value, std::map<std::string, std::string>& into)
{
    if (!value.is_object())
        return Error("invalid type: " + json::describe(value) + ", expected a map");
    for (const auto& [language, description] : value.items()) {
        auto text = json::expect_string(description);
        if (text.is_error())
            return text.error();
        // Entries stored before a bad one stay in the map; parse_software then returns the error
        // and drops its half-filled object.
        into[language] = text.release_value();
    }
    return {};
}

// Walks the members that are present, so order is free, unknown keys are skipped and an absent key
// leaves the model's default. The first wrongly typed value ends the parse.
Result<models::Software> parse_software(const Json& value)
{
    if (!value.is_object())
        return Error("invalid type: " + json::describe(value) + ", expected struct Software");
    models::Software software;
    for (const auto& [key, member] : value.items()) {
        if (key == "id") {
            auto id = json::expect_int32(member);
            if (id.is_error())
                return json::in_field(key, id.error());
            software.id = id.value();
        } else if (key == "name" || key == "version" || key == "package" || key == "logo") {
            auto text = json::expect_string(member);
            if (text.is_error())
                return json::in_field(key, text.error());
            std::string& field = key == "name"      ? software.name
                                 : key == "version" ? software.version
                                 : key == "package" ? software.package
                                                    : software.logo;
            field = text.release_value();
        } else if (key == "introduce") {
            auto introduce = parse_introduce(member, software.introduce);
            if (introduce.is_error())
                return json::in_field(key, introduce.error());
        }
    }
    return software;
}

}  // namespace

Result<std::string> resolve_work_folder()
{
    auto executable = TRY(platform::system_info::executable_path());
    auto folder = windows_path::parent(executable);
    if (!folder)
        return Error("Work path not found");
    return *folder;
}

// Each id is looked up by its own call, so their order in the name is free. In "p221_r35.exe", 'p'
// gives 221 and 'r', standing after '_', gives 35. In "p5r3", 'p' gives nothing: its single digit
// is followed by a letter and there is none to give back.
std::optional<std::int32_t> find_id_in_name(std::string_view text, char letter)
{
    // std::regex is a backtracking engine with leftmost-first results, which gives the
    // greedy-then-give-back digit runs the file-name ids rely on ("p221r35" -> 22).
    const std::regex pattern(std::string("(?:^|[^a-zA-Z])") + letter + "([0-9]+)(?:[^a-zA-Z]|$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, pattern))
        return std::nullopt;
    // Any number of leading zeros: only the value has to fit.
    const char* digits = std::to_address(match[1].first);
    std::int32_t value = 0;
    // The pattern captures only digits, so overflow is the one failure left: 2147483647 passes,
    // 2147483648 gives nullopt, and no later match is tried.
    if (std::from_chars(digits, digits + match[1].length(), value).ec != std::errc())
        return std::nullopt;
    return value;
}

std::optional<models::NameConf> parse_name_conf(std::string_view file_name)
{
    auto at = file_name.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view searched = file_name.substr(at + 1);
    models::NameConf conf{find_id_in_name(searched, 'p'), find_id_in_name(searched, 'r'),
                          find_id_in_name(searched, 's')};
    if (!conf.product_id && !conf.solution_id)
        return std::nullopt;
    return conf;
}

Result<models::JsonConf> parse_json_conf(std::string_view text)
{
    auto document = TRY(json::parse_strict(text));
    if (!document.is_object())
        return Error("invalid type: " + json::describe(document) + ", expected struct JsonConf");
    models::JsonConf conf;
    for (const auto& [key, member] : document.items()) {
        if (key == "version") {
            auto version = json::expect_string(member);
            if (version.is_error())
                return json::in_field(key, version.error());
            conf.version = version.release_value();
        } else if (key == "softwares") {
            if (!member.is_array())
                return json::in_field(key, Error("invalid type: " + json::describe(member) + ", expected a sequence"));
            for (const auto& element : member) {
                // One bad element fails the whole document; no partial list is returned.
                auto software = parse_software(element);
                if (software.is_error())
                    return json::in_field(key, software.error());
                conf.softwares.push_back(software.release_value());
            }
        }
    }
    return conf;
}

bool has_web_packages(const models::JsonConf& conf)
{
    // A case-sensitive prefix test; an empty list gives false.
    for (const auto& software : conf.softwares) {
        if (software.package.starts_with("http"))
            return true;
    }
    return false;
}

Result<models::InstallConfig> load_install_config()
{
    auto executable = platform::system_info::executable_path();
    std::optional<std::string> file_name;
    // A failure here only rules out the name route; resolve_work_folder below asks for the path
    // again and reports its own error.
    if (executable.is_error()) {
        kLog.warn("get filename error: {}", "current_exe failed: " + executable.error().message());
    } else if (auto name = windows_path::file_name(executable.value()); !name) {
        kLog.warn("get filename error: {}", "missing file name");
    } else {
        file_name = *name;
    }

    // Names without '@' skip the parser, so an ordinary name reaches the JSON route without the
    // warning below.
    if (file_name && file_name->find('@') != std::string::npos) {
        kLog.info("filename: {}", *file_name);
        if (auto conf = parse_name_conf(*file_name)) {
            kLog.info("use name conf");
            models::InstallConfig config;
            config.product_id = conf->product_id;
            config.release_id = conf->release_id;
            config.solution_id = conf->solution_id;
            // This route has no package list to inspect, so online is set outright;
            // package_version and softwares keep their defaults.
            config.online = true;
            return config;
        }
        kLog.warn("Name Conf parse error: {}", "Invalid version");
    }

    kLog.info("use json conf");
    auto work_folder = TRY(resolve_work_folder());
    std::string path = windows_path::join(windows_path::join(work_folder, "config"), "install.json");
    // Only absence moves the search on: a config\install.json that exists but cannot be read or
    // parsed is an error, with no fallback to the second path.
    if (!platform::file_system::exists(path)) {
        path = windows_path::join(work_folder, "install.json");
        if (!platform::file_system::exists(path))
            return Error("Missing install.json.");
    }
    auto text = TRY(platform::file_system::read_file(path));
    auto conf = TRY(parse_json_conf(text));
    models::InstallConfig config;
    // Must come before the moves below: has_web_packages reads conf.softwares, which is emptied
    // into the result afterwards.
    config.online = has_web_packages(conf);
    config.package_version = std::move(conf.version);
    config.softwares = std::move(conf.softwares);
    return config;
}

}  // namespace velk::utils
