// The page's JSON forms of the services' values: what each command answers and each event
// carries, member names and order included, and the decoding of the one structured argument
// ("onilneSoftwares"). The command layer is the only place these keys are written.
// Stateless; any thread may call.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "command/event_sink.h"
#include "models/install_item.h"
#include "models/install_session.h"
#include "models/online_install_software.h"
#include "models/software.h"
#include "service/software/software_service.h"
#include "service/task/task_service.h"
#include "utils/strict_json.h"

namespace velk::command {

// A progress item: {id, logo, name, tips, progress, isOk, running}, in this order.
utils::json::OrderedJson to_json(const models::InstallItem& item);
utils::json::OrderedJson to_json(const std::vector<models::InstallItem>& items);

// get_install_session: {"state": "idle"|"running"|"done"|"failed", "items": [...], "error":
// the failure text or null}.
utils::json::OrderedJson to_json(const models::InstallSession& session);

// get_software_install_info: [{id, labelType, selected, name, desc, version, icon, disabled}, ...].
utils::json::OrderedJson to_json(const std::vector<service::software_service::InstallInfo>& list);

// get_softwares_install_status: {"<id>": installed, ...}, one member per distinct id, at the
// place of its first answer, with its last answer.
utils::json::OrderedJson to_json(std::span<const service::software_service::InstallStatus> statuses);

// get_online_need_install_softwares: [{id, version, package}, ...].
utils::json::OrderedJson need_install_json(const std::vector<models::Software>& softwares);

// get_online_name_conf: {productId, releaseId, solutionId}, each a number or null.
utils::json::OrderedJson to_json(const service::software_service::NameConf& names);

// Compact JSON text; bytes that are not UTF-8 (texts from the registry or a file) go out
// replaced rather than failing.
std::string compact(const utils::json::OrderedJson& value);

// Decodes one element of "onilneSoftwares": an object whose keys are all optional (absent
// text is empty, an absent id 0; other keys such as "isMust" are ignored), or an array of
// exactly five values: id, logo, name, version, package. Errors: the reader's text for a
// wrongly typed value or an array of another length.
Result<models::OnlineInstallSoftware> parse_online_install_software(const utils::json::Json& value);
Result<std::vector<models::OnlineInstallSoftware>> parse_online_install_softwares(const utils::json::Json& value);

// An install session's events as the page receives them: "install_item_update" (the whole
// item list), "install_all_done" (null), "install_error" (the failure text as a JSON
// string). Forwards at once, on the calling thread, so the sink sees the session's order.
// The sink outlives this object.
class PageSessionEvents final : public service::task_service::SessionEvents {
public:
    explicit PageSessionEvents(EventSink& sink)
        : m_sink(sink)
    {
    }

    void items_changed(const std::vector<models::InstallItem>& items) override;
    void all_done() override;
    void failed(const std::string& text) override;

private:
    EventSink& m_sink;
};

}  // namespace velk::command
