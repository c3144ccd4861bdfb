#include "app/lifecycle.h"

#include "app/startup.h"
#include "base/stop.h"
#include "models/install_context.h"
#include "platform/process.h"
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
    if (auto* context = state.find<models::InstallContext>()) {
        auto locked = context->lock();
        locked->installers_ended = true;
        running = locked->running_installer_ids;
    }
    // The user confirmed the exit: an installer left running would go on invisibly and its
    // application would count as installed without the user knowing. It ends with everything
    // it started; its row stays unfinished, so the next session installs it again.
    kLog.info("Clean pids: {}", id_list_text(running));
    for (std::uint32_t pid : running) {
        if (auto ended = platform::process::end_child(pid); ended.is_error())
            kLog.error("End pid {} failed: {}", pid, ended.error().message());
        else
            kLog.info("Ended pid: {}", pid);
    }
    kLog.info("Destroyed");
}

}  // namespace velk::app
