#include "platform/running_children.h"

namespace velk::platform::process {

std::uint64_t RunningChildren::add(std::uint32_t id, Ender ender)
{
    std::lock_guard lock(m_mutex);
    std::uint64_t entry = ++m_last_entry;
    m_children.emplace(entry, Child{id, std::move(ender)});
    return entry;
}

void RunningChildren::remove(std::uint64_t entry)
{
    std::lock_guard lock(m_mutex);
    m_children.erase(entry);
}

Result<void> RunningChildren::end(std::uint32_t id)
{
    // The enders are run outside the lock: a Windows program's ender in the Wine
    // implementation waits for the helper's answer.
    std::vector<Ender> enders;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [entry, child] : m_children) {
            if (child.id == id)
                enders.push_back(child.ender);
        }
    }
    for (const auto& ender : enders)
        TRY(ender());
    return {};
}

RunningChildren& running_children()
{
    static RunningChildren children;
    return children;
}

Result<void> end_child(std::uint32_t id)
{
    return running_children().end(id);
}

}  // namespace velk::platform::process
