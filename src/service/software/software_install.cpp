#include "service/software/software_service.h"

#include <algorithm>
#include <optional>

#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "utils/config.h"
#include "utils/log.h"

namespace velk::service::software_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::software_service"};

// The session claimed by a start command until it either hands the session over to the
// thread (keep) or gives it back because validation failed (the destructor).
class SessionClaim {
public:
    // Claims the session and answers the install path when none is running; nullopt (after
    // logging "Already installing.") when one is.
    static std::optional<SessionClaim> take(Guarded<models::InstallContext>& context,
                                            std::optional<std::string>& install_path)
    {
        auto locked = context.lock();
        if (locked->installing) {
            kLog.warn("Already installing.");
            return std::nullopt;
        }
        locked->installing = true;
        install_path = locked->install_path;
        return SessionClaim(context);
    }

    SessionClaim(SessionClaim&& other) noexcept
        : m_context(other.m_context)
        , m_held(other.m_held)
    {
        other.m_held = false;
    }
    SessionClaim(const SessionClaim&) = delete;
    SessionClaim& operator=(const SessionClaim&) = delete;
    SessionClaim& operator=(SessionClaim&&) = delete;

    ~SessionClaim()
    {
        if (m_held)
            m_context.lock()->installing = false;
    }

    // Stores the session's ids and items in the same hold of the lock, and keeps the flag.
    // From here the session is the newest one: the previous session's outcome goes.
    void commit(std::vector<std::int32_t> session_ids, std::vector<models::InstallItem> items)
    {
        auto locked = m_context.lock();
        locked->session_ids = std::move(session_ids);
        locked->items = std::move(items);
        locked->session_state = models::SessionState::Running;
        locked->finished_items.clear();
        locked->failure.reset();
        m_held = false;
    }

private:
    explicit SessionClaim(Guarded<models::InstallContext>& context)
        : m_context(context)
    {
    }

    Guarded<models::InstallContext>& m_context;
    bool m_held = true;
};

Result<void> create_install_path(const std::optional<std::string>& install_path, const char* failure_text)
{
    // A start without a chosen folder has nothing to install into; it fails like a folder
    // that cannot be created. So does a folder whose text would change the installers'
    // command lines (a quote, a control character) or that Windows cannot name.
    if (!install_path || !platform::windows_path::is_usable_name_text(*install_path, true) ||
        platform::file_system::create_directories(*install_path).is_error())
        return Error(failure_text);
    return {};
}

models::InstallItem waiting_item(std::int32_t id, std::string name, std::string logo)
{
    models::InstallItem item;
    item.id = id;
    item.name = std::move(name);
    item.logo = std::move(logo);
    return item;
}

}  // namespace

Result<void> start_install(Guarded<models::InstallConfig>& config, Guarded<models::InstallContext>& context,
                           task_service::SessionEvents& events, const std::vector<std::int32_t>& install_ids,
                           const std::string& language, std::string_view image_address_prefix,
                           file_service::PackageSteps& steps)
{
    std::optional<std::string> install_path;
    auto claim = SessionClaim::take(context, install_path);
    if (!claim)
        return {};
    TRY(create_install_path(install_path, "Path invalid"));

    std::vector<models::Software> selected;
    {
        auto locked = config.lock();
        for (const auto& software : locked->softwares) {
            if (std::find(install_ids.begin(), install_ids.end(), software.id) != install_ids.end())
                selected.push_back(software);
        }
    }

    auto work_folder = TRY(utils::resolve_work_folder());
    std::vector<models::InstallItem> items;
    items.reserve(selected.size());
    for (const auto& software : selected) {
        std::string logo = std::string(image_address_prefix) + platform::windows_path::join(work_folder, software.logo);
        items.push_back(waiting_item(software.id, software.name, std::move(logo)));
    }

    claim->commit(install_ids, std::move(items));
    task_service::start_offline_session(context, events, steps, std::move(selected),
                                        {*install_path, language, std::move(work_folder)});
    return {};
}

Result<void> start_install_online(Guarded<models::InstallContext>& context, task_service::SessionEvents& events,
                                  const std::vector<models::OnlineInstallSoftware>& softwares,
                                  const std::string& language, file_service::PackageSteps& steps)
{
    std::optional<std::string> install_path;
    auto claim = SessionClaim::take(context, install_path);
    if (!claim)
        return {};
    TRY(create_install_path(install_path, "安装路径不可用"));

    std::vector<std::int32_t> session_ids;
    std::vector<models::InstallItem> items;
    for (const auto& software : softwares) {
        session_ids.push_back(software.id);
        items.push_back(waiting_item(software.id, software.name, software.logo));
    }

    claim->commit(std::move(session_ids), std::move(items));
    task_service::start_online_session(context, events, steps, softwares, {*install_path, language, {}});
    return {};
}

std::vector<models::InstallItem> get_install_items(Guarded<models::InstallContext>& context)
{
    return context.lock()->items;
}

models::InstallSession get_install_session(Guarded<models::InstallContext>& context)
{
    auto locked = context.lock();
    models::InstallSession session;
    session.state = locked->session_state;
    session.items = session.state == models::SessionState::Done ? locked->finished_items : locked->items;
    if (session.state == models::SessionState::Failed)
        session.error = locked->failure;
    return session;
}

bool session_running(Guarded<models::InstallContext>& context)
{
    auto locked = context.lock();
    return locked->installing && locked->session_state != models::SessionState::Failed;
}

}  // namespace velk::service::software_service
