/*
 * Turns a page message into one call: receive_message parses the text and checks its shape, then
 * call compares the name with the reserved ones and hands the rest to the core. A malformed
 * message is answered here with a failed Reply and goes no further. Replies made here carry JSON
 * text, for errors as well as results.
 */
#include "app/bridge.h"

#include <utility>

#include "utils/content_types.h"
#include "utils/strict_json.h"

namespace velk::app {
namespace {

using utils::json::Json;

command::Reply ok(std::string json)
{
    return command::Reply{true, std::move(json)};
}

std::string json_text(const Json& value)
{
    // A folder name from the file system need not be UTF-8; it goes out replaced rather
    // than failing the answer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void Bridge::call(std::string name, std::string arguments_json, command::ReplyHandler on_reply)
{
    if (name == kWindowClose) {
        on_reply(ok("null"));
        m_shell.close_window(kMainWindow);
    } else if (name == kWindowMinimize) {
        on_reply(ok("null"));
        m_shell.minimize_window(kMainWindow);
    } else if (name == kWindowStartDragging) {
        on_reply(ok("null"));
        m_shell.start_dragging(kMainWindow);
    } else if (name == kDialogFolder) {
        // Unusable arguments do not fail the call; the picker then opens with an empty title and
        // no start folder.
        auto request = decode_folder_request(arguments_json);
        m_shell.pick_folder(request.title, request.default_path,
                            [on_reply = std::move(on_reply)](std::optional<std::string> chosen) {
                                // Going through Json quotes and escapes the path, so D:\Games is
                                // sent as "D:\\Games"; no choice sends a bare null.
                                on_reply(ok(chosen ? json_text(Json(*chosen)) : "null"));
                            });
    } else {
        m_core.invoke(std::move(name), std::move(arguments_json), std::move(on_reply));
    }
}

void Bridge::receive_message(std::string_view message_json, command::ReplyHandler on_reply)
{
    // With exceptions off, broken text gives a discarded value; is_object() is false for it, so it
    // meets the same rejection as an array or a number.
    auto message = Json::parse(message_json, nullptr, false);
    const Json* command = message.is_object() ? utils::json::find_member(message, "cmd") : nullptr;
    if (!command || !command->is_string()) {
        on_reply(command::Reply{false, Json("invalid bridge message").dump()});
        return;
    }
    const Json* arguments = utils::json::find_member(message, "args");
    call(command->get<std::string>(), arguments ? json_text(*arguments) : "{}", std::move(on_reply));
}

utils::image_protocol::ImageResponse Bridge::image(std::string_view request_path) const
{
    return m_core.image(request_path);
}

void Bridge::window_destroyed()
{
    m_core.window_destroyed();
}

std::string_view content_type_for(std::string_view path)
{
    return utils::content_types::of(path).value_or("application/octet-stream");
}

FolderRequest decode_folder_request(std::string_view arguments_json)
{
    FolderRequest request;
    auto parsed = utils::json::parse_strict(arguments_json);
    // The error test comes first because value() may be read only after a successful parse.
    if (parsed.is_error() || !parsed.value().is_object())
        return request;
    const Json& arguments = parsed.value();
    if (const Json* title = utils::json::find_member(arguments, "title"); title && title->is_string())
        request.title = title->get<std::string>();
    // An empty string still counts as given: default_path then holds "" rather than nullopt.
    if (const Json* path = utils::json::find_member(arguments, "defaultPath"); path && path->is_string())
        request.default_path = path->get<std::string>();
    return request;
}

}  // namespace velk::app
