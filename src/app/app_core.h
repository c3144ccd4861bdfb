// AppCore: the core as a shell sees it once the setup step has run: the command table and
// its worker pool wired to the run's state, the shell's event sink and window access, the
// image protocol, and the window-destroyed handler. Shell-independent; both the product
// window and the harness use it.
//
// invoke() and image() may be called from any thread. Not copyable.
#pragma once

#include <string>
#include <string_view>

#include "app/shell.h"
#include "base/state_registry.h"
#include "command/command_table.h"
#include "command/dispatcher.h"
#include "command/event_sink.h"
#include "utils/image_protocol.h"

namespace velk::app {

class AppCore {
public:
    // image_address_prefix: the address under which the shell routes image requests to
    // image(); ends with "/". Everything passed in outlives the core.
    // REQUIRES: the setup step has registered the state.
    AppCore(StateRegistry& state, command::EventSink& events, Shell& shell, std::string image_address_prefix);
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Starts the command as one task on the worker pool; on_reply runs on a worker thread
    // when it settles (see command::ReplyHandler).
    void invoke(std::string name, std::string arguments_json, command::ReplyHandler on_reply);

    // Answers one request of the image protocol; request_path as utils::image_protocol takes it.
    utils::image_protocol::ImageResponse image(std::string_view request_path) const;

    // The main window has been destroyed.
    void window_destroyed();

    // True while an install session works (started, neither done nor failed). Any thread.
    bool session_running() const;

private:
    StateRegistry& m_state;
    command::CommandTable m_table;
    command::CommandDispatcher m_dispatcher;
};

}  // namespace velk::app
