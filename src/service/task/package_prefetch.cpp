#include "service/task/package_prefetch.h"

#include <utility>

#include "utils/log.h"

namespace velk::service::task_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::task_service"};

}  // namespace

// Keeps a download ahead off the rows: its progress is only remembered, and handed on to the
// row once the session waits for that download. Only percentages are kept; the other marks
// belong to the session's own steps.
class PackagePrefetch::AheadUpdates final : public file_service::ItemUpdates {
public:
    AheadUpdates(PackagePrefetch& owner, std::size_t index)
        : m_owner(owner)
        , m_index(index)
    {
    }

    void mark_preparing(std::int32_t) override { }
    void mark_downloading(std::int32_t, std::optional<std::uint32_t> percentage) override
    {
        m_owner.report(m_index, percentage);
    }
    void mark_extracting(std::int32_t, std::uint32_t) override { }
    void mark_installing(std::int32_t) override { }
    void mark_installed(std::int32_t) override { }

private:
    PackagePrefetch& m_owner;
    std::size_t m_index;
};

PackagePrefetch::PackagePrefetch(file_service::PackageSteps& steps,
                                 std::vector<models::OnlineInstallSoftware> softwares, std::string install_path,
                                 FetchAhead mode)
    : m_steps(steps)
    , m_softwares(std::move(softwares))
    , m_install_path(std::move(install_path))
    , m_slots(m_softwares.size())
{
    if (mode == FetchAhead::On && m_softwares.size() > 1)
        m_thread = std::thread([this] { fetch_in_order(); });
}

PackagePrefetch::~PackagePrefetch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PackagePrefetch::fetch_in_order()
{
    // The first package is the session's own: it needs it at once.
    for (std::size_t index = 1; index < m_softwares.size(); ++index) {
        const auto& software = m_softwares[index];
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || m_turn_in_hand; });
            if (m_stopping)
                return;
            // The session reached it first and downloaded it itself.
            if (m_slots[index].state != State::Waiting)
                continue;
            m_slots[index].state = State::Fetching;
        }
        kLog.info("Fetch ahead: {}", software.package);
        AheadUpdates updates(*this, index);
        Result<std::string> result = m_steps.download(software, m_install_path, updates);

        std::lock_guard lock(m_mutex);
        const bool failed = result.is_error();
        // A session that already waits for this download makes its failure the session's.
        const bool awaited = m_turn == index && !m_turn_in_hand;
        if (failed && !awaited)
            kLog.warn("Fetching ahead stops: {}: {}", software.package, result.error().message());
        m_slots[index].state = failed && !awaited ? State::FailedAhead : State::Fetched;
        m_slots[index].result = std::move(result);
        m_changed.notify_all();
        if (failed)
            return;
    }
}

// Lock order: this object's lock, then (through the row's updates) the InstallContext lock.
void PackagePrefetch::report(std::size_t index, std::optional<std::uint32_t> percentage)
{
    std::lock_guard lock(m_mutex);
    m_slots[index].progress = percentage;
    if (m_watching && m_turn == index)
        m_watching->mark_downloading(m_softwares[index].id, percentage);
}

Result<std::string> PackagePrefetch::take(std::size_t index, file_service::ItemUpdates& updates)
{
    const auto& software = m_softwares[index];
    std::unique_lock lock(m_mutex);
    m_turn = index;
    m_turn_in_hand = false;
    Slot& slot = m_slots[index];

    if (slot.state == State::Fetching || slot.state == State::Fetched) {
        if (slot.progress)
            updates.mark_downloading(software.id, *slot.progress);
        if (slot.state == State::Fetching) {
            m_watching = &updates;
            m_changed.wait(lock, [&slot] { return slot.state != State::Fetching; });
            m_watching = nullptr;
        }
        slot.state = State::Taken;
        m_turn_in_hand = true;
        m_changed.notify_all();
        return std::move(*slot.result);
    }

    // Not fetched ahead (or failed there): the session downloads it, and the fetching waits.
    slot.state = State::Taken;
    lock.unlock();
    Result<std::string> result = m_steps.download(software, m_install_path, updates);
    lock.lock();
    m_turn_in_hand = true;
    m_changed.notify_all();
    return result;
}

}  // namespace velk::service::task_service
