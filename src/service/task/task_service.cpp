#include "service/task/task_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/stop.h"
#include "platform/process.h"
#include "platform/windows_path.h"
#include "platform/windows_side.h"
#include "service/task/package_prefetch.h"
#include "service/task/task_service_testing.h"
#include "utils/log.h"

namespace velk::service::task_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::task_service"};
namespace windows_path = platform::windows_path;
using file_service::PackageSteps;

void log_prefix_making(const platform::process::PrefixMaking& making)
{
    if (making.again_because)
        kLog.info("Making the Wine prefix {} again ({})", making.prefix, *making.again_because);
    else
        kLog.info("Creating the Wine prefix {} (first use)", making.prefix);
}

// One installer run of the pipeline, shared by both modes.
struct SessionRun {
    Guarded<models::InstallContext>& context;
    PackageSteps& steps;
    ContextItemUpdates& updates;
    const SessionSettings settings;
    platform::windows_side::Preparation& windows_side;
    // The online session's packages; it outlives the session's outcome, so that ending a
    // download ahead never holds the outcome back.
    std::unique_ptr<PackagePrefetch> prefetch = {};

    // package: the file the installer came from (itself, or the archive that held it).
    Result<void> install(std::int32_t id, const std::string& name, const std::string& package,
                         const std::string& installer)
    {
        // What the start-up began for the Windows side ends first; its failure is this
        // session's. The row still says preparing meanwhile.
        TRY(windows_side.wait());
        // Wine makes a prefix in seconds to a minute; the row says it is still preparing.
        if (platform::process::needs_windows_side_preparation(installer)) {
            updates.mark_preparing(id);
            TRY(platform::process::prepare_windows_side(installer, log_prefix_making));
        }
        TRY(check_room_for_install(package, settings.install_path));
        updates.mark_installing(id);
        auto arguments = build_installer_args(id, name, settings.install_path, settings.language);
        auto ran = run_installer(installer, arguments, context);
        if (ran.is_error())
            return installer_failure_on(ran.release_error(), package, settings.install_path);
        updates.mark_installed(id);
        return {};
    }

    // The returned string is the path that the callers then run as the installer.
    Result<std::string> extract(const std::string& archive, const std::string& destination, std::int32_t id)
    {
        kLog.info("Unzip: {} -> {}", archive, destination);
        return steps.extract(archive, destination, id, updates);
    }
};

// The name names folders (the extraction's, the download's, some installers' target) and
// goes onto the installer's command line, so it must stay one harmless folder name there.
Result<void> check_application_name(const std::string& name)
{
    // An empty name is accepted without either check; any other name must pass both.
    if (name.empty() || (windows_path::is_usable_name_text(name, false) && windows_path::stays_inside(name)))
        return {};
    // The {:?} form quotes and escapes the name, so control characters show up in the message.
    return Error(fmt::format("The application name cannot name a folder: {:?}", name));
}

Result<void> run_offline(SessionRun& run, const std::vector<models::Software>& softwares)
{
    const std::string& work_folder = run.settings.work_folder;
    for (const auto& software : softwares) {
        run.updates.mark_preparing(software.id);
        TRY(check_application_name(software.name));
        std::string package = windows_path::join(work_folder, software.package);
        std::string installer = package;
        if (windows_path::has_extension(package, ".zip")) {
            std::string destination = windows_path::join(windows_path::parent(package).value_or(""), software.name);
            installer = TRY(run.extract(package, destination, software.id));
        }
        TRY(run.install(software.id, software.name, package, installer));
    }
    return {};
}

Result<void> run_online(SessionRun& run, const std::vector<models::OnlineInstallSoftware>& softwares,
                        FetchAhead fetch_ahead)
{
    run.prefetch = std::make_unique<PackagePrefetch>(run.steps, softwares, run.settings.install_path, fetch_ahead);
    for (std::size_t index = 0; index < softwares.size(); ++index) {
        const auto& software = softwares[index];
        run.updates.mark_preparing(software.id);
        TRY(check_application_name(software.name));
        std::string package = TRY(run.prefetch->take(index, run.updates));
        std::string installer = package;
        // A ".rar" package is a ZIP archive under another name.
        if (windows_path::has_extension(package, ".zip") || windows_path::has_extension(package, ".rar")) {
            std::string destination = windows_path::parent(package).value_or("");
            installer = TRY(run.extract(package, destination, software.id));
        }
        TRY(run.install(software.id, software.name, package, installer));
    }
    return {};
}

enum class Mode { Offline, Online };

void run_session(Guarded<models::InstallContext>& context, SessionEvents& events, PackageSteps& steps, Mode mode,
                 SessionSettings settings, platform::windows_side::Preparation& windows_side,
                 const std::function<Result<void>(SessionRun&)>& pipeline)
{
    ContextItemUpdates updates(context, events);
    // Ends after the outcome has gone out (see SessionRun::prefetch).
    SessionRun run{context, steps, updates, std::move(settings), windows_side};
    auto result = pipeline(run);

    if (result.is_error()) {
        // The offline page shows the last progress a moment longer before the error dialog.
        if (mode == Mode::Offline)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string& text = result.error().message();
        kLog.error("Install error: {}", text);
        fail_session(context, events, text);
        return;
    }
    kLog.info("Install all done.");
    finish_session(context, events);
}

// The session threads still running. Never destroyed: detached threads may still count
// themselves out while the process ends.
struct SessionThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

SessionThreads& session_threads()
{
    static auto* threads = new SessionThreads;
    return *threads;
}

void start_session_thread(std::function<void()> body)
{
    auto& threads = session_threads();
    {
        std::lock_guard lock(threads.mutex);
        ++threads.running;
    }
    std::thread([&threads, body = std::move(body)]() mutable {
        run_stoppable(body);
        // Its captures go first, so that nothing of the session is left once it counts out.
        body = nullptr;
        std::lock_guard lock(threads.mutex);
        --threads.running;
        threads.ended.notify_all();
    }).detach();
}

}  // namespace

template<typename Change>
void ContextItemUpdates::update(std::int32_t id, Change&& change)
{
    auto locked = m_context.lock();
    auto& items = locked->items;
    auto item =
        std::find_if(items.begin(), items.end(), [id](const models::InstallItem& each) { return each.id == id; });
    // An unknown id changes nothing, yet the list is still reported below.
    if (item != items.end())
        change(*item);
    std::vector<models::InstallItem> copy = items;
    m_events.items_changed(copy);
}

void ContextItemUpdates::mark_preparing(std::int32_t id)
{
    // Clearing progress drops a percentage left by an earlier step.
    update(id, [](models::InstallItem& item) {
        item.tips = "BACKEND.PREPARING";
        item.progress.reset();
        item.running = true;
    });
}

void ContextItemUpdates::mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage)
{
    // An empty percentage is stored as it is, so it clears an earlier number instead of keeping it
    // on show.
    update(id, [percentage](models::InstallItem& item) {
        item.tips = "BACKEND.DOWNLOADING";
        item.progress = percentage;
        item.running = true;
    });
}

void ContextItemUpdates::mark_extracting(std::int32_t id, std::uint32_t percentage)
{
    update(id, [percentage](models::InstallItem& item) {
        item.tips = "BACKEND.EXTRATING";
        item.progress = percentage;
        item.running = true;
    });
}

void ContextItemUpdates::mark_installing(std::int32_t id)
{
    update(id, [](models::InstallItem& item) {
        item.tips = "BACKEND.INSTALLING";
        item.progress.reset();
        item.running = true;
    });
}

void ContextItemUpdates::mark_installed(std::int32_t id)
{
    // The only update that sets is_ok and clears running; the other four leave the item running.
    update(id, [](models::InstallItem& item) {
        item.tips = "BACKEND.INSTALL_SUCCESS";
        item.progress.reset();
        item.is_ok = true;
        item.running = false;
    });
}

bool wait_for_session_threads_to_end(std::chrono::milliseconds timeout)
{
    auto& threads = session_threads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, timeout, [&threads] { return threads.running == 0; });
}

void finish_session(Guarded<models::InstallContext>& context, SessionEvents& events)
{
    auto locked = context.lock();
    locked->installing = false;
    locked->session_ids.clear();
    locked->finished_items = std::move(locked->items);
    // A moved-from vector is valid but its content is unspecified, so this clear is what
    // guarantees an empty list.
    locked->items.clear();
    // Set before the event but under the same lock, so another thread cannot read Done until
    // all_done has returned.
    locked->session_state = models::SessionState::Done;
    events.all_done();
}

void fail_session(Guarded<models::InstallContext>& context, SessionEvents& events, const std::string& text)
{
    auto locked = context.lock();
    locked->session_state = models::SessionState::Failed;
    // Stored as well as sent, so that the text can still be read from the context after the event
    // has passed.
    locked->failure = text;
    events.failed(text);
}

void start_offline_session(Guarded<models::InstallContext>& context, SessionEvents& events, PackageSteps& steps,
                           std::vector<models::Software> softwares, SessionSettings settings,
                           platform::windows_side::Preparation& windows_side)
{
    start_session_thread(
        [&context, &events, &steps, &windows_side, softwares = std::move(softwares), settings = std::move(settings)] {
            run_session(context, events, steps, Mode::Offline, settings, windows_side,
                        [&softwares](SessionRun& run) { return run_offline(run, softwares); });
        });
}

void start_online_session(Guarded<models::InstallContext>& context, SessionEvents& events, PackageSteps& steps,
                          std::vector<models::OnlineInstallSoftware> softwares, SessionSettings settings,
                          FetchAhead fetch_ahead, platform::windows_side::Preparation& windows_side)
{
    start_session_thread([&context, &events, &steps, &windows_side, softwares = std::move(softwares),
                          settings = std::move(settings), fetch_ahead] {
        run_session(context, events, steps, Mode::Online, settings, windows_side,
                    [&softwares, fetch_ahead](SessionRun& run) { return run_online(run, softwares, fetch_ahead); });
    });
}

}  // namespace velk::service::task_service
