/*
 * Binds one command table to the run's state, event sink and shell, then forwards calls to the
 * dispatcher, the image protocol or the install state.
 */
#include "app/app_core.h"

#include "app/lifecycle.h"
#include "service/software/software_service.h"

namespace velk::app {

// The dispatcher is built from m_table, so m_table must stay declared before m_dispatcher.
AppCore::AppCore(StateRegistry& state, command::EventSink& events, Shell& shell, std::string image_address_prefix)
    : m_state(state)
    , m_table(command::CommandEnvironment{state, events, shell, std::move(image_address_prefix)})
    , m_dispatcher(m_table)
{
}

void AppCore::invoke(std::string name, std::string arguments_json, command::ReplyHandler on_reply)
{
    m_dispatcher.dispatch(std::move(name), std::move(arguments_json), std::move(on_reply));
}

utils::image_protocol::ImageResponse AppCore::image(std::string_view request_path) const
{
    return utils::image_protocol::handle_request(request_path);
}

void AppCore::window_destroyed()
{
    handle_window_destroyed(m_state);
}

bool AppCore::session_running() const
{
    // With no InstallContext registered, the answer is false.
    auto* context = m_state.find<models::InstallContext>();
    return context && service::software_service::session_running(*context);
}

}  // namespace velk::app
