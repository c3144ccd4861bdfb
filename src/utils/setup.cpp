#include "utils/setup.h"

#include "base/stop.h"
#include "models/install_config.h"
#include "platform/file_system.h"
#include "platform/system_info.h"
#include "platform/windows_path.h"
#include "utils/config.h"
#include "utils/log.h"
#include "utils/strict_json.h"

namespace velk::utils::setup {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::setup"};
namespace windows_path = platform::windows_path;

std::string json_string(const std::string& text)
{
    // dump adds the quotes and escapes, so C:\Apps is written as "C:\\Apps". The text must be
    // valid UTF-8, since dump throws otherwise. Parentheses matter: with braces the library may
    // build a one-element array instead.
    return json::Json(text).dump();
}

}  // namespace

std::string config_folder()
{
    auto base = platform::system_info::roaming_app_data_known_folder();
    std::string folder = windows_path::join(base.has_value() ? base.value() : std::string("./"), "VELKLumora");
    if (auto created = platform::file_system::create_directories(folder); created.is_error())
        stop("Failed to create config directory: " + created.error().message());
    return folder;
}

std::string config_file_path()
{
    return windows_path::join(config_folder(), "config.json");
}

std::string serialize_app_config(const models::AppConfig& config)
{
    return "{\n  \"language\": " + json_string(config.language) +
           ",\n  \"path\": " + (config.path ? json_string(*config.path) : std::string("null")) + "\n}";
}

Result<models::AppConfig> parse_app_config(std::string_view text)
{
    auto document = TRY(json::parse_strict(text));
    if (!document.is_object())
        return Error("invalid type: " + json::describe(document) + ", expected struct AppConfig");
    models::AppConfig config;
    const auto* language = json::find_member(document, "language");
    if (!language)
        return Error("missing field `language`");
    auto language_text = json::expect_string(*language);
    if (language_text.is_error())
        return json::in_field("language", language_text.error());
    config.language = language_text.release_value();
    // An absent key and an explicit null both leave path as nullopt; any other non-string value is
    // an error. The pointer refers into document, which has to stay alive while it is used.
    if (const auto* path = json::find_member(document, "path"); path && !path->is_null()) {
        auto path_text = json::expect_string(*path);
        if (path_text.is_error())
            return json::in_field("path", path_text.error());
        config.path = path_text.release_value();
    }
    return config;
}

std::string default_language(const Result<std::string>& system_language_tag)
{
    // Compares the prefix only, so "zh-CN" and "zh-TW" both give "zh"; the comparison is
    // case-sensitive.
    if (system_language_tag.has_value() && system_language_tag.value().starts_with("zh"))
        return "zh";
    return "en";
}

models::AppConfig load_app_config()
{
    std::string path = config_file_path();
    if (platform::file_system::exists(path)) {
        // A failed read becomes empty text, which is not valid JSON, so an unreadable file takes
        // the same way as a broken one.
        std::string text = platform::file_system::read_file(path).value_or(std::string());
        auto parsed = parse_app_config(text);
        if (parsed.has_value())
            return parsed.release_value();
        kLog.error("Load cfg error: {}", parsed.error().message());
        // Kept for whoever wants to see what went wrong (or recover the path by hand); the
        // defaults then take the file's name.
        if (auto kept = platform::file_system::rename(path, path + ".bad"); kept.is_error())
            kLog.warn("Keep bad cfg error: {}", kept.error().message());
    }
    kLog.info("Init config");
    models::AppConfig config{default_language(platform::system_info::system_language_tag()), std::nullopt};
    (void)save_app_config(config);
    return config;
}

Result<void> save_app_config(const models::AppConfig& config)
{
    return platform::file_system::replace_file(config_file_path(), serialize_app_config(config));
}

Result<void> run_startup_sequence(StateRegistry& registry)
{
    // Comes first so that an error returns before anything is registered and before config.json is
    // read or created.
    auto install_config = TRY(load_install_config());
    registry.manage(std::move(install_config));
    registry.manage(models::InstallContext{});
    registry.manage(load_app_config());
    return {};
}

void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path)
{
    kLog.info("Set install path: {}", path);
    auto locked_context = context.lock();
    locked_context->install_path = path;
    // Taken while the context lock is still held, so both objects change to the same path
    // together. Code that needs both locks must take them in this order, or two threads can
    // deadlock.
    auto locked_config = app_config.lock();
    locked_config->path = path;
    auto saved = save_app_config(*locked_config);
    kLog.info("Set config.path: {}", debug_form(saved));
}

Result<std::string> switch_language(models::AppConfig& config)
{
    // Changed before the save, because the save writes what config holds. "en" and an unknown "fr"
    // both become "zh".
    config.language = config.language == "zh" ? "en" : "zh";
    TRY(save_app_config(config));
    return config.language;
}

}  // namespace velk::utils::setup
