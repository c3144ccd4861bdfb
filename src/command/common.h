// command::common: the bodies of the system-information and settings commands
// (get_cpu_id, get_hostname, get_sys_language, get_language, change_language,
// get_last_path, open_devtools). Log target "velk_lumora_lib::command::common".
//
// Each runs on a command worker thread; several may run at once. Those that read or write
// the settings take the AppConfig lock for their whole body.
#pragma once

#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "command/event_sink.h"
#include "command/window_access.h"
#include "models/app_config.h"
#include "platform/processor_id.h"

namespace velk::command::common {

// The processor id, or nullopt when it could not be read (each reason writes its Error
// record: "get cpu id error: ", "wmic cpu error: ", "match cpu id failed, output: ").
std::optional<std::string> get_cpu_id();

// get_cpu_id's reading of one query outcome; separate so the failure records can be tested.
std::optional<std::string> cpu_id_from_query(const Result<platform::processor_id::QueryOutput>& query);

// COMPUTERNAME, else the host's name, else "Unkown" (spelled so, as the page expects).
std::string get_hostname();

// The system language tag; the platform's error text when there is none.
Result<std::string> get_sys_language();

std::string get_language(Guarded<models::AppConfig>& app_config);

// Switches the language ("en" after "zh", "zh" after anything else) and writes config.json.
// On success sends the event "language" with the new language while still holding the
// lock, so two switches never report out of order. On a failed write answers its error
// text; the switch stays in memory and no event is sent.
Result<void> change_language(Guarded<models::AppConfig>& app_config, EventSink& events);

std::optional<std::string> get_last_path(Guarded<models::AppConfig>& app_config);

// Asks the window labelled "main" to open its developer tools; no effect without it.
void open_devtools(WindowAccess& windows);

}  // namespace velk::command::common
