#include "app/lifecycle.h"

#include "app/startup.h"
#include "base/stop.h"
#include "models/install_context.h"
#include "utils/log.h"

namespace velk::app {
namespace {

constexpr log::Target kLog{"velk_lumora_lib"};

}  // namespace

void run_setup_step(StateRegistry& state, Shell& shell)
{
    // The fatal-error box shows what follows the first colon: the setup failure's own text.
    if (auto prepared = setup_state(state); prepared.is_error())
        stop("error while running the application: " + prepared.error().message());
    if (!shell.has_window(kMainWindow))
        stop("Create main window failed");
    if (auto shown = shell.show_window(kMainWindow); shown.is_error())
        stop("Show main window failed: " + shown.error().message());
}

std::string id_list_text(const std::vector<std::uint32_t>& ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

void handle_window_destroyed(StateRegistry& state)
{
    kLog.info("Destroy...");
    std::vector<std::uint32_t> running;
    if (auto* context = state.find<models::InstallContext>())
        running = context->lock()->running_installer_ids;
    // The installers are not ended: an interrupted installer would leave a broken
    // installation behind, so they finish on their own after this process has gone.
    kLog.info("Clean pids: {}", id_list_text(running));
    kLog.info("Destroyed");
}

}  // namespace velk::app
