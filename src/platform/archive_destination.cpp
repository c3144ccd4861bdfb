#include "platform/archive_destination.h"

namespace velk::platform {

Result<void> ArchiveDestination::prepare_folders(std::string_view relative_file)
{
    std::string_view folder = folder_of(relative_file);
    if (folder.empty())
        return {};
    std::lock_guard lock(m_mutex);
    for (std::size_t position = 0;;) {
        std::size_t separator = folder.find('\\', position);
        std::string prefix(folder.substr(0, separator));
        if (!m_ready.count(prefix)) {
            DestinationEntry entry = TRY(status(prefix));
            if (entry.kind == DestinationEntry::Kind::missing) {
                TRY(make_folder_impl(prefix));
                m_made.push_back(prefix);
            } else if (entry.kind != DestinationEntry::Kind::folder) {
                return not_a_folder_error();
            }
            m_ready.insert(std::move(prefix));
        }
        if (separator == std::string_view::npos)
            return {};
        position = separator + 1;
    }
}

void ArchiveDestination::clean_up_failed_run(std::span<const std::string_view> temporary_files,
                                             std::span<const std::string_view> kept_files)
{
    for (std::string_view file : temporary_files) {
        std::string_view folder = folder_of(file);
        if (!folder.empty() && !is_real_folder(folder))
            continue;
        (void)remove_file(file);
    }
    std::unordered_set<std::string> needed = folders_of(kept_files);
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        if (needed.count(*made))
            continue;
        auto entry = status(*made);
        if (entry.has_value() && entry.value().kind == DestinationEntry::Kind::folder)
            remove_empty_folder_impl(*made);
    }
}

bool ArchiveDestination::is_real_folder(std::string_view folder) const
{
    for (std::size_t position = 0;;) {
        std::size_t separator = folder.find('\\', position);
        std::string prefix(folder.substr(0, separator));
        if (!m_ready.count(prefix)) {
            auto entry = status(prefix);
            if (!entry.has_value() || entry.value().kind != DestinationEntry::Kind::folder)
                return false;
        }
        if (separator == std::string_view::npos)
            return true;
        position = separator + 1;
    }
}

Error link_in_destination(std::string_view windows_path)
{
    return Error("Symbolic link in the destination folder: " + std::string(windows_path));
}

std::string_view folder_of(std::string_view relative)
{
    std::size_t last = relative.rfind('\\');
    return last == std::string_view::npos ? std::string_view() : relative.substr(0, last);
}

std::unordered_set<std::string> folders_of(std::span<const std::string_view> relative_files)
{
    std::unordered_set<std::string> folders;
    for (std::string_view path : relative_files)
        for (std::size_t separator = path.find('\\'); separator != std::string_view::npos;
             separator = path.find('\\', separator + 1))
            folders.emplace(path.substr(0, separator));
    return folders;
}

}  // namespace velk::platform
