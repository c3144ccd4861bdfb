#include "zip/extraction_plan.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "zip/entry_path.h"
#include "zip/errors.h"

namespace velk::zip {
namespace {

// Windows compares names without regard to the case of letters; the ASCII letters cover the
// names packages use, and a fold that misses a pair only lets the system report the clash.
std::string folded(std::string_view path)
{
    std::string text(path);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::uint32_t fnv1a(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// The temporary file name for a file name; attempt > 0 gives a distinct variant for the
// rare name that is already taken by the archive itself.
std::string temporary_file_name(std::string_view name, unsigned attempt)
{
    std::string_view suffix = ExtractionPlan::kTemporarySuffix;
    std::string marker = attempt == 0 ? std::string() : "~" + std::to_string(attempt);
    if (name.size() + marker.size() + suffix.size() <= ExtractionPlan::kMaxFileNameBytes)
        return std::string(name) + marker + std::string(suffix);

    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", fnv1a(name));
    std::size_t keep =
        ExtractionPlan::kMaxFileNameBytes - suffix.size() - marker.size() - std::string_view(hash).size();
    // Cut at a character boundary so the shortened name stays valid UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(name.substr(0, keep)) + hash + marker + std::string(suffix);
}

}  // namespace

Result<ExtractionPlan> ExtractionPlan::create(const ZipArchive& archive)
{
    std::vector<PlannedFile> files;
    // Folded path of every planned file (in files' order; reserved, so the views into it in
    // file_paths stay valid), and of every folder those files need.
    std::vector<std::string> folded_paths;
    std::unordered_set<std::string_view> file_paths;
    std::unordered_set<std::string> folder_paths;
    files.reserve(archive.entry_count());
    folded_paths.reserve(archive.entry_count());
    file_paths.reserve(archive.entry_count());
    // Archives list a folder's files together: the folders of a file that shares its folder
    // with the one before are already in folder_paths.
    std::string previous_folder;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        const Entry& entry = archive.entry(i);
        TRY(check_entry_name(entry.name));
        if (entry.is_directory() || entry.is_symlink())
            continue;
        std::string path = normalized_entry_path(entry.name);
        if (path.empty())
            return invalid_archive("unsafe entry name \"" + entry.name + "\"");
        folded_paths.push_back(folded(path));
        if (!file_paths.insert(folded_paths.back()).second)
            return invalid_archive("duplicate entry name \"" + entry.name + "\"");
        std::size_t last = path.rfind('\\');
        std::string_view folder =
            last == std::string::npos ? std::string_view() : std::string_view(path).substr(0, last);
        if (folder != previous_folder) {
            for (std::size_t separator = path.find('\\'); separator != std::string::npos && separator <= last;
                 separator = path.find('\\', separator + 1))
                folder_paths.insert(folded(std::string_view(path).substr(0, separator)));
            previous_folder = folder;
        }
        files.push_back({i, std::move(path), {}});
    }

    for (std::size_t k = 0; k < files.size(); ++k) {
        if (folder_paths.count(folded_paths[k]))
            return invalid_archive("entry \"" + archive.entry(files[k].index).name + "\" is a file and a folder");
    }

    // Distinct from each other as well, so entries could be written side by side. Almost
    // every file takes its own name with the suffix: those names are distinct because the
    // files' names are, so only a name already taken by an entry or a folder needs a check.
    // The rest (long names, taken names) are then fitted around all of them.
    constexpr std::string_view suffix = kTemporarySuffix;
    // Only a name ending with the suffix can be taken by a temporary name; archives rarely
    // hold one, and then no file needs the lookups.
    auto ends_with_suffix = [&](std::string_view folded_path) { return folded_path.ends_with(suffix); };
    bool suffix_in_archive = std::any_of(folded_paths.begin(), folded_paths.end(), ends_with_suffix) ||
                             std::any_of(folder_paths.begin(), folder_paths.end(), ends_with_suffix);
    std::vector<std::size_t> unusual;
    for (std::size_t k = 0; k < files.size(); ++k) {
        PlannedFile& file = files[k];
        std::size_t separator = file.path.rfind('\\');
        std::size_t name_size = file.path.size() - (separator == std::string::npos ? 0 : separator + 1);
        bool free = name_size + suffix.size() <= kMaxFileNameBytes;
        if (free && suffix_in_archive) {
            std::string key = folded_paths[k] + std::string(suffix);
            free = !file_paths.count(key) && !folder_paths.count(key);
        }
        if (free)
            file.temporary_path = file.path + std::string(suffix);
        else
            unusual.push_back(k);
    }
    if (unusual.empty())
        return ExtractionPlan(std::move(files));

    std::unordered_set<std::string> temporary_paths;
    temporary_paths.reserve(files.size());
    for (const PlannedFile& file : files)
        if (!file.temporary_path.empty())
            temporary_paths.insert(folded(file.temporary_path));
    for (std::size_t k : unusual) {
        PlannedFile& file = files[k];
        std::size_t separator = file.path.rfind('\\');
        std::string folder = separator == std::string::npos ? std::string() : file.path.substr(0, separator + 1);
        std::string_view name = std::string_view(file.path).substr(folder.size());
        for (unsigned attempt = 0;; ++attempt) {
            std::string candidate = folder + temporary_file_name(name, attempt);
            std::string key = folded(candidate);
            if (!file_paths.count(key) && !folder_paths.count(key) && temporary_paths.insert(key).second) {
                file.temporary_path = std::move(candidate);
                break;
            }
        }
    }
    return ExtractionPlan(std::move(files));
}

}  // namespace velk::zip
