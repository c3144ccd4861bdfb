/*
 * Turns a named call into a pool task that owns its name, arguments and handler, runs it through
 * the command table and hands the outcome to the handler.
 */
#include "command/dispatcher.h"

#include "base/stop.h"
#include "utils/strict_json.h"

namespace velk::command {

void CommandDispatcher::dispatch(std::string name, std::string arguments_json, ReplyHandler on_reply)
{
    m_pool.post(
        [this, name = std::move(name), arguments_json = std::move(arguments_json), on_reply = std::move(on_reply)] {
            std::optional<Reply> reply;
            bool finished = run_stoppable([&] {
                auto result = m_table.call(name, arguments_json);
                if (result.has_value()) {
                    reply = Reply{true, result.release_value()};
                } else {
                    // Replaces invalid UTF-8 in the error text, which a strict dump would throw
                    // on.
                    reply = Reply{false, utils::json::Json(result.error().message())
                                             .dump(-1, ' ', false, utils::json::Json::error_handler_t::replace)};
                }
            });
            // Outside run_stoppable, so a stopped call still reaches its handler, with nullopt.
            on_reply(finished ? std::move(reply) : std::nullopt);
        });
}

}  // namespace velk::command
