/*
 * Answers questions about the machine and reads or switches the stored settings. A processor id
 * query passes three checks in order: that it ran, that its exit code is zero, and that its
 * decoded output holds an id; the first to fail gives nullopt. The settings functions reach
 * AppConfig through its lock.
 */
#include "command/common.h"

#include "platform/system_info.h"
#include "utils/log.h"
#include "utils/setup.h"
#include "utils/strict_json.h"

namespace velk::command::common {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::command::common"};

}  // namespace

std::optional<std::string> cpu_id_from_query(const Result<platform::processor_id::QueryOutput>& query)
{
    if (query.is_error()) {
        kLog.error("get cpu id error: {}", query.error().message());
        return std::nullopt;
    }
    const auto& output = query.value();
    // A non-zero exit code discards the output, even if it holds text.
    if (output.exit_code != 0) {
        // The diagnostic form of the exit status that the log readers know from Windows.
        kLog.error("wmic cpu error: ExitStatus(ExitStatus({}))", output.exit_code);
        return std::nullopt;
    }
    std::string text = platform::processor_id::decode_output(output.standard_output);
    auto id = platform::processor_id::parse_list_output(text);
    if (!id)
        kLog.error("match cpu id failed, output: {}", text);
    return id;
}

std::optional<std::string> get_cpu_id()
{
    return cpu_id_from_query(platform::processor_id::query());
}

std::string get_hostname()
{
    return platform::system_info::host_name().value_or("Unkown");
}

Result<std::string> get_sys_language()
{
    return platform::system_info::system_language_tag();
}

std::string get_language(Guarded<models::AppConfig>& app_config)
{
    // The temporary guard lives until the return statement ends, so the string is copied under the
    // lock.
    return app_config.lock()->language;
}

Result<void> change_language(Guarded<models::AppConfig>& app_config, EventSink& events)
{
    // The named guard lasts until the function returns, so emit() runs with the settings locked
    // and a sink must not wait there for another user of them.
    auto config = app_config.lock();
    auto language = TRY(utils::setup::switch_language(*config));
    events.emit("language", utils::json::Json(language).dump());
    return {};
}

std::optional<std::string> get_last_path(Guarded<models::AppConfig>& app_config)
{
    return app_config.lock()->path;
}

void open_devtools(WindowAccess& windows)
{
    windows.open_devtools("main");
}

}  // namespace velk::command::common
