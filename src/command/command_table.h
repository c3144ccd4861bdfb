// The command table: the commands the page may call, by exact name.
//
// A call names a command and carries one JSON object of arguments. The table decodes the
// arguments it declares by key with strict types (an integer is a JSON number that fits a
// signed 32-bit integer; members it does not declare are ignored), then looks up the
// managed state it declares, then runs its body. Failures before the body (an unknown name,
// an argument object that is not an object, a missing or mistyped argument, state that is
// not registered) name the command and the key; no body runs and no state changes.
//
// Each entry is the command's whole body: it decodes the arguments, calls the service with
// typed values (state objects first, in the order InstallConfig, InstallContext, AppConfig)
// and gives the typed answer its JSON form (command/page_json.h).
//
// A table may be called from many threads at once; the services take the state locks. The
// table must outlive the install sessions it starts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/state_registry.h"
#include "command/event_sink.h"
#include "command/page_json.h"
#include "command/window_access.h"
#include "utils/strict_json.h"

namespace velk::command {

// What the command bodies reach beyond their arguments. Everything named here outlives
// the table.
struct CommandEnvironment {
    StateRegistry& state;
    EventSink& events;
    WindowAccess& windows;
    // The address under which the page reaches the image protocol; ends with "/". A logo's
    // address is this text followed by the logo's Windows-form path.
    std::string image_address_prefix;
};

// One call while its arguments are decoded: each accessor answers the decoded member or the
// error text that rejects the call.
class Call {
public:
    Call(std::string_view command, const utils::json::Json& arguments, CommandEnvironment& environment,
         PageSessionEvents& session_events)
        : m_command(command)
        , m_arguments(arguments)
        , m_environment(environment)
        , m_session_events(session_events)
    {
    }

    Result<std::string> string(std::string_view key) const { return decode(key, utils::json::expect_string); }
    Result<std::int32_t> int32(std::string_view key) const { return decode(key, utils::json::expect_int32); }
    Result<std::vector<std::int32_t>> int32_array(std::string_view key) const
    {
        return decode(key, utils::json::expect_int32_array);
    }

    // The member `key` read by decoder (a function from a JSON value to a Result).
    template<typename Decoder>
    auto decode(std::string_view key, Decoder&& decoder) const
        -> decltype(decoder(std::declval<const utils::json::Json&>()))
    {
        const auto* member = utils::json::find_member(m_arguments, key);
        if (!member)
            return missing(key);
        auto decoded = decoder(*member);
        if (decoded.is_error())
            return invalid(key, decoded.error());
        return decoded;
    }

    // The registered state object of type T; `field` names it in the error text.
    template<typename T>
    Result<Guarded<T>*> state(std::string_view field) const
    {
        if (auto* found = m_environment.state.find<T>())
            return found;
        return not_managed(field);
    }

    CommandEnvironment& environment() const { return m_environment; }
    // Where the install sessions that this call starts send their events; lives as long as
    // the table.
    PageSessionEvents& session_events() const { return m_session_events; }

private:
    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, const Error& error) const;
    Error not_managed(std::string_view field) const;

    std::string_view m_command;
    const utils::json::Json& m_arguments;
    CommandEnvironment& m_environment;
    PageSessionEvents& m_session_events;
};

class CommandTable {
public:
    explicit CommandTable(CommandEnvironment environment)
        : m_environment(std::move(environment))
        , m_session_events(m_environment.events)
    {
    }
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // The command names, in table order.
    static std::span<const std::string_view> names();

    // Runs the command on the calling thread. arguments_json is the argument object as JSON
    // text (empty text counts as an empty object). Answers the result as compact JSON text
    // ("null" for a command without a value), or the error's display text. A stop inside
    // the body (a broken invariant) ends the calling thread's task, as base/stop.h says.
    Result<std::string> call(std::string_view name, std::string_view arguments_json);

private:
    CommandEnvironment m_environment;
    // Install sessions outlive the call that started them; their events go through this.
    PageSessionEvents m_session_events;
};

}  // namespace velk::command
