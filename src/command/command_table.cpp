/*
 * Turns a command name and a JSON argument text from the page into a service call, and the typed
 * answer back into compact JSON text. CommandTable::call finds the entry, parses the arguments and
 * wraps both in a Call, through which the entry's handler decodes members and looks up state. An
 * error at any of these steps returns early as text that the page can show. Handlers keep no data
 * of their own: what lasts between calls is in the registry or in the table's members.
 */
#include "command/command_table.h"

#include <array>
#include <fmt/format.h>
#include <utility>

#include "command/common.h"
#include "command/page_json.h"
#include "models/app_config.h"
#include "models/install_config.h"
#include "models/install_context.h"
#include "service/software/software_service.h"
#include "utils/setup.h"

namespace velk::command {
namespace {

using models::AppConfig;
using models::InstallConfig;
using models::InstallContext;
using utils::json::Json;
using utils::json::OrderedJson;
namespace software_service = service::software_service;

using Handler = Result<OrderedJson> (*)(const Call&);

// An absent text becomes JSON null, so the page can tell it from an empty string, which stays "".
OrderedJson optional_text(const std::optional<std::string>& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Each entry decodes its arguments in declaration order, then takes its state, then runs
// the body, so a rejected call never reaches the body.
constexpr std::array<std::pair<std::string_view, Handler>, 21> kCommands = {{
    {"get_software_install_info",
     [](const Call& call) -> Result<OrderedJson> {
         // TRY returns the first error out of the handler, so the order of these lines decides
         // what the page is told: with both the language and the state missing, it hears about the
         // language.
         auto language = TRY(call.string("language"));
         // The lookup yields a pointer to the Guarded object and takes no lock; locking is left to
         // the service.
         auto* config = TRY(call.state<InstallConfig>("config"));
         return to_json(TRY(
             software_service::get_software_install_info(*config, language, call.environment().image_address_prefix)));
     }},
    {"get_softwares_install_status",
     [](const Call& call) -> Result<OrderedJson> {
         auto ids = TRY(call.int32_array("ids"));
         // The span is made and read within one expression, so an answer returned by value still
         // exists while to_json walks it. A span kept in a variable of its own could outlive that
         // answer.
         return to_json(
             std::span<const software_service::InstallStatus>(software_service::get_softwares_install_status(ids)));
     }},
    {"get_online_need_install_softwares",
     [](const Call& call) -> Result<OrderedJson> {
         auto* config = TRY(call.state<InstallConfig>("config"));
         return need_install_json(software_service::get_online_need_install_softwares(*config));
     }},
    {"get_online_name_conf",
     [](const Call& call) -> Result<OrderedJson> {
         auto* config = TRY(call.state<InstallConfig>("config"));
         return to_json(software_service::get_online_name_conf(*config));
     }},
    {"get_identity",
     [](const Call& call) -> Result<OrderedJson> {
         auto* config = TRY(call.state<InstallConfig>("config"));
         return OrderedJson(software_service::get_identity(*config));
     }},
    {"is_json_conf",
     [](const Call& call) -> Result<OrderedJson> {
         auto* config = TRY(call.state<InstallConfig>("config"));
         return OrderedJson(software_service::is_json_conf(*config));
     }},
    {"is_online",
     [](const Call& call) -> Result<OrderedJson> {
         auto* config = TRY(call.state<InstallConfig>("config"));
         return OrderedJson(software_service::is_online(*config));
     }},
    {"set_install_path",
     [](const Call& call) -> Result<OrderedJson> {
         auto path = TRY(call.string("path"));
         auto* context = TRY(call.state<InstallContext>("context"));
         auto* app_config = TRY(call.state<AppConfig>("app_config"));
         utils::setup::set_install_path(*context, *app_config, path);
         return OrderedJson(nullptr);
     }},
    {"start_install",
     [](const Call& call) -> Result<OrderedJson> {
         auto install_ids = TRY(call.int32_array("installIds"));
         auto language = TRY(call.string("language"));
         // Context is looked up before config, though the service takes them the other way round;
         // with neither registered, the error names `context`.
         auto* context = TRY(call.state<InstallContext>("context"));
         auto* config = TRY(call.state<InstallConfig>("config"));
         // The sessions outlive this call, so they get session_events(), a member of the table,
         // and nothing that belongs to the Call. An error in starting goes back to the page
         // through TRY; what happens later can reach it only as events.
         TRY(software_service::start_install(*config, *context, call.session_events(), install_ids, language,
                                             call.environment().image_address_prefix));
         return OrderedJson(nullptr);
     }},
    {"start_install_online",
     [](const Call& call) -> Result<OrderedJson> {
         // "onilneSoftwares" is the key the page sends, spelled so.
         auto softwares = TRY(call.decode("onilneSoftwares", parse_online_install_softwares));
         // Decoded after the software list, so a malformed list is reported first and the language
         // is then not looked at.
         auto language = TRY(call.string("language"));
         auto* context = TRY(call.state<InstallContext>("context"));
         TRY(software_service::start_install_online(*context, call.session_events(), softwares, language));
         return OrderedJson(nullptr);
     }},
    {"get_install_items",
     [](const Call& call) -> Result<OrderedJson> {
         auto* context = TRY(call.state<InstallContext>("context"));
         return to_json(software_service::get_install_items(*context));
     }},
    {"get_install_session",
     [](const Call& call) -> Result<OrderedJson> {
         auto* context = TRY(call.state<InstallContext>("context"));
         return to_json(software_service::get_install_session(*context));
     }},
    {"start_software",
     [](const Call& call) -> Result<OrderedJson> {
         // The number must fit a signed 32-bit integer: 2147483647 is accepted, while 2147483648
         // is rejected before the service is called.
         auto identity = TRY(call.int32("identity"));
         auto token = TRY(call.string("token"));
         TRY(software_service::start_software(identity, token));
         return OrderedJson(nullptr);
     }},
    {"start_software_by_id",
     [](const Call& call) -> Result<OrderedJson> {
         auto id = TRY(call.int32("id"));
         TRY(software_service::start_software_by_id(id));
         return OrderedJson(nullptr);
     }},
    {"get_last_path",
     [](const Call& call) -> Result<OrderedJson> {
         auto* app_config = TRY(call.state<AppConfig>("app_config"));
         return optional_text(common::get_last_path(*app_config));
     }},
    {"get_language",
     [](const Call& call) -> Result<OrderedJson> {
         auto* app_config = TRY(call.state<AppConfig>("app_config"));
         return OrderedJson(common::get_language(*app_config));
     }},
    {"change_language",
     [](const Call& call) -> Result<OrderedJson> {
         // A "language" member, if the page sends one, is not an argument: the switch
         // always toggles.
         auto* app_config = TRY(call.state<AppConfig>("app_config"));
         TRY(common::change_language(*app_config, call.environment().events));
         return OrderedJson(nullptr);
     }},
    {"get_cpu_id", [](const Call&) -> Result<OrderedJson> { return optional_text(common::get_cpu_id()); }},
    {"get_hostname", [](const Call&) -> Result<OrderedJson> { return OrderedJson(common::get_hostname()); }},
    {"get_sys_language",
     [](const Call&) -> Result<OrderedJson> { return OrderedJson(TRY(common::get_sys_language())); }},
    {"open_devtools",
     [](const Call& call) -> Result<OrderedJson> {
         // Needs neither arguments nor managed state, so the handler has no error path and answers
         // null.
         common::open_devtools(call.environment().windows);
         return OrderedJson(nullptr);
     }},
}};

// Built from kCommands at compile time, so names() lists the same names in the same order as the
// lookup uses. The size 21 declared for kCommands must match its entries: one more would not
// compile, and one fewer would leave a last element with an empty name and a null handler, which
// would be listed here too.
constexpr std::array<std::string_view, kCommands.size()> kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        names[i] = kCommands[i].first;
    return names;
}();

}  // namespace

// For key `ids` of get_softwares_install_status the text reads "invalid args `ids` for command
// `get_softwares_install_status`: command get_softwares_install_status missing required key ids".
Error Call::missing(std::string_view key) const
{
    return Error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, m_command,
                             m_command, key));
}

// Used when the member is present but its decoder refused it; the decoder's own message forms the
// end of the text.
Error Call::invalid(std::string_view key, const Error& error) const
{
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, error.message()));
}

// The field is the label that the entry passes to state(), not the C++ type, so the text depends
// on that label staying as it is.
Error Call::not_managed(std::string_view field) const
{
    return Error(fmt::format("state not managed for field `{}` on command `{}`", field, m_command));
}

std::span<const std::string_view> CommandTable::names()
{
    return kNames;
}

Result<std::string> CommandTable::call(std::string_view name, std::string_view arguments_json)
{
    // Stays null when no name matches. The comparison is exact, so a difference in case or a stray
    // space also ends in "not found".
    Handler handler = nullptr;
    for (const auto& [command, entry] : kCommands) {
        if (command == name) {
            handler = entry;
            break;
        }
    }
    if (!handler)
        return Error(fmt::format("command {} not found", name));

    // Empty text keeps this empty object, so commands without arguments run, and the others fail
    // on their first required key.
    Json arguments = Json::object();
    if (!arguments_json.empty()) {
        auto parsed = utils::json::parse_strict(arguments_json);
        if (parsed.is_error())
            return Error(fmt::format("invalid args for command `{}`: {}", name, parsed.error().message()));
        arguments = parsed.release_value();
        // Valid JSON that is not an object stops here: the text "null" is refused, unlike empty
        // text. Past this check, Call can look up members by key.
        if (!arguments.is_object())
            return Error(fmt::format("invalid args for command `{}`: invalid type: {}, expected a map", name,
                                     utils::json::describe(arguments)));
    }

    // Call holds references to the local arguments and a view of the name, so it must not outlive
    // this function.
    Call call(name, arguments, m_environment, m_session_events);
    // A handler's error skips compact() and is returned unchanged; a handler that answers nullptr
    // gives the text "null".
    return compact(TRY(handler(call)));
}

}  // namespace velk::command
