// service::task_service: the install session. One detached thread per session installs the
// applications one after another (package, extraction, silent installer run) and reports
// every step on the session's progress items and as events through the EventSink:
// "install_item_update" (the whole item list) after each item update, "install_all_done"
// (null) after a successful session, "install_error" (the failure text as a JSON string)
// when a step fails. Log target "velk_lumora_lib::service::task_service".
//
// The context, the sink and the steps given to a session must outlive its thread; the
// product's state objects and shell live for the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "models/install_context.h"
#include "models/online_install_software.h"
#include "models/software.h"
#include "service/event_sink.h"
#include "service/item_updates.h"
#include "service/package_steps.h"

namespace velk::service::task_service {

// The item updates of a session. Each call takes the context lock, changes the first item
// with the id (when there is one), copies the whole list and broadcasts it as
// "install_item_update" before it releases the lock, so events leave in update order and
// never show a half-changed item. Any thread may call; it must not hold the context lock.
class ContextItemUpdates final : public ItemUpdates {
public:
    ContextItemUpdates(Guarded<models::InstallContext>& context, EventSink& sink)
        : m_context(context)
        , m_sink(sink)
    {
    }

    void mark_preparing(std::int32_t id) override;
    void mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage) override;
    void mark_extracting(std::int32_t id, std::uint32_t percentage) override;
    void mark_installing(std::int32_t id) override;
    void mark_installed(std::int32_t id) override;

private:
    template<typename Change>
    void update(std::int32_t id, Change&& change);

    Guarded<models::InstallContext>& m_context;
    EventSink& m_sink;
};

// The end of a successful session: under the context lock clears the installing flag, the
// session ids and the items, and broadcasts "install_all_done".
void finish_session(Guarded<models::InstallContext>& context, EventSink& sink);

// Starts the offline session thread over softwares (install.json entries, in install
// order) and returns at once. Packages are paths relative to the work folder; a ".zip"
// package (any letter case) is extracted next to itself into a folder named after the
// application. REQUIRES: the caller has set the installing flag and the items.
void start_offline_session(Guarded<models::InstallContext>& context, EventSink& sink, PackageSteps& steps,
                           std::vector<models::Software> softwares, std::string language);

// Starts the online session thread: every package is downloaded, and a ".zip" or ".rar"
// file is extracted into the folder it was downloaded to. Same contract as above.
void start_online_session(Guarded<models::InstallContext>& context, EventSink& sink, PackageSteps& steps,
                          std::vector<models::OnlineInstallSoftware> softwares, std::string language);

}  // namespace velk::service::task_service
