// Bridge: the page's way into the process, the same behind every shell. A shell hands it
// each call as bytes (a command name and its argument object as JSON text) and carries the
// reply back; the bridge sends the reserved window and dialog names to the Shell and every
// other name to the core. It also decides what the shells answer for the web app's files
// (their content types) and hands them the image protocol and the window's end.
//
// Any thread may call; the shell's own operations reach its UI thread themselves. Not
// copyable; the core and the shell outlive it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_core.h"
#include "app/shell.h"
#include "command/dispatcher.h"
#include "utils/image_protocol.h"

namespace velk::app {

// The reserved names: they hold a colon, so no command of the table can take them.
inline constexpr std::string_view kWindowClose = "window:close";
inline constexpr std::string_view kWindowMinimize = "window:minimize";
inline constexpr std::string_view kWindowStartDragging = "window:start-dragging";
inline constexpr std::string_view kDialogFolder = "dialog:folder";

class Bridge {
public:
    Bridge(AppCore& core, Shell& shell)
        : m_core(core)
        , m_shell(shell)
    {
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Runs one call. The window names answer null at once on the calling thread and then
    // ask the shell (so a close never cuts off its own answer); "dialog:folder" answers the
    // chosen folder (Windows form) or null once the shell's picker has closed; any other
    // name is a command of the table, answered on a worker thread as command::ReplyHandler
    // says. on_reply runs exactly once.
    void call(std::string name, std::string arguments_json, command::ReplyHandler on_reply);

    // A message of the product window: {"cmd": <name>, "args": <object>} as JSON text ("args"
    // may be left out). A message of another shape is rejected with "invalid bridge message".
    void receive_message(std::string_view message_json, command::ReplyHandler on_reply);

    // One request of the image protocol; request_path as utils::image_protocol takes it.
    utils::image_protocol::ImageResponse image(std::string_view request_path) const;

    // The main window has been destroyed.
    void window_destroyed();

    // True while an install session works; a close that the page could not ask about must
    // then not end the window unasked.
    bool session_running() const { return m_core.session_running(); }

private:
    AppCore& m_core;
    Shell& m_shell;
};

// The content type of one of the web app's files, by the ending of its path; unknown
// endings are "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// The arguments of "dialog:folder": title and defaultPath, each used only when it is a
// string; an argument text that is no JSON object asks with neither.
struct FolderRequest {
    std::string title;
    std::optional<std::string> default_path;
};
FolderRequest decode_folder_request(std::string_view arguments_json);

}  // namespace velk::app
