#include "platform/file_folders.h"

#include <algorithm>

namespace velk::platform {

FolderCache::FolderCache(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

Result<std::shared_ptr<const Folder>> FolderCache::get(const std::filesystem::path& host_path)
{
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(host_path.native());
    if (found != m_slots.end()) {
        m_recency.splice(m_recency.begin(), m_recency, found->second.position);
        return found->second.folder;
    }
    // Opened under the lock: a folder's files come together, so the threads that miss at
    // the same time mostly want the same folder, which is then opened once.
    std::shared_ptr<const Folder> folder = TRY(Folder::open(host_path));
    if (m_slots.size() >= m_capacity) {
        m_slots.erase(m_recency.back());
        m_recency.pop_back();
    }
    m_recency.push_front(host_path.native());
    m_slots.emplace(host_path.native(), Slot{folder, m_recency.begin()});
    return folder;
}

std::optional<std::uint32_t> Folder::mode_of_new_files() const
{
    std::uint32_t mode = m_mode_of_new_files.load(std::memory_order_relaxed);
    if (mode == kModeUnknown)
        return std::nullopt;
    return mode;
}

void Folder::remember_mode_of_new_files(std::uint32_t mode) const
{
    m_mode_of_new_files.store(mode & 07777, std::memory_order_relaxed);
}

std::size_t FolderCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

}  // namespace velk::platform
