#include "zip/extraction_plan.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "zip/entry_path.h"
#include "zip/errors.h"

namespace velk::zip {
namespace {

// Windows compares names without regard to the case of letters; the ASCII letters cover the
// names packages use, and a fold that misses a pair only lets the system report the clash.
char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view path)
{
    std::string text(path);
    for (char& c : text)
        c = folded(c);
    return text;
}

bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return true;
}

// FNV-1a of text, each byte first put through map.
template<typename Map>
std::uint32_t fnv1a(std::string_view text, Map map)
{
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(map(c));
        hash *= 16777619u;
    }
    return hash;
}

std::uint32_t folded_fnv1a(std::string_view text)
{
    return fnv1a(text, [](char c) { return folded(c); });
}

struct FoldedHash {
    std::size_t operator()(std::string_view text) const { return folded_fnv1a(text); }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return equal_folded(a, b); }
};
// Paths as Windows tells them apart; the views point into the plan's own text.
using FoldedPaths = std::unordered_set<std::string_view, FoldedHash, FoldedEqual>;

// The planned files' paths as Windows tells them apart, in one array of file numbers (open
// addressing) rather than a node per path: the plan is made before the first file is written,
// and fresh memory costs a page fault per page.
class FilePathTable {
public:
    FilePathTable(const std::vector<PlannedFile>& files, std::size_t capacity)
        : m_files(files)
        , m_slots(std::bit_ceil(std::max<std::size_t>(capacity * 2, 16)), 0)
    {
    }

    // Adds files[number].path; false when a path equal to it is there already.
    bool insert(std::size_t number)
    {
        std::string_view path = m_files[number].path;
        std::size_t slot = find(path);
        if (m_slots[slot] != 0)
            return false;
        m_slots[slot] = static_cast<std::uint32_t>(number + 1);
        return true;
    }

    bool contains(std::string_view path) const { return m_slots[find(path)] != 0; }

private:
    // The slot holding path, or the empty slot where it would go.
    std::size_t find(std::string_view path) const
    {
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = folded_fnv1a(path) & mask;; slot = (slot + 1) & mask) {
            std::uint32_t held = m_slots[slot];
            if (held == 0 || equal_folded(m_files[held - 1].path, path))
                return slot;
        }
    }

    const std::vector<PlannedFile>& m_files;
    std::vector<std::uint32_t> m_slots;  // file number + 1; 0 is empty
};

// The temporary file name for a file name; attempt > 0 gives a distinct variant for the
// rare name that is already taken by the archive itself.
std::string temporary_file_name(std::string_view name, unsigned attempt)
{
    std::string_view suffix = ExtractionPlan::kTemporarySuffix;
    std::string marker = attempt == 0 ? std::string() : "~" + std::to_string(attempt);
    if (name.size() + marker.size() + suffix.size() <= ExtractionPlan::kMaxFileNameBytes)
        return std::string(name) + marker + std::string(suffix);

    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", fnv1a(name, [](char c) { return c; }));
    std::size_t keep =
        ExtractionPlan::kMaxFileNameBytes - suffix.size() - marker.size() - std::string_view(hash).size();
    // Cut at a character boundary so the shortened name stays valid UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(name.substr(0, keep)) + hash + marker + std::string(suffix);
}

// The names of a file and a folder are the same path: refused for how the archive was made.
Result<void> check_no_file_is_a_folder(const ZipArchive& archive, const std::vector<PlannedFile>& files,
                                       const FoldedPaths& folder_paths)
{
    for (const PlannedFile& file : files) {
        if (folder_paths.count(file.path))
            return unsupported_archive("entry \"" + archive.entry(file.index).name + "\" is a file and a folder");
    }
    return {};
}

// Gives each file its own name with the suffix where that name is free, and answers the
// files (their indexes) that need another temporary name.
std::vector<std::size_t> take_usual_temporary_paths(std::vector<PlannedFile>& files, const FilePathTable& file_paths,
                                                    const FoldedPaths& folder_paths)
{
    constexpr std::string_view suffix = ExtractionPlan::kTemporarySuffix;
    // Almost every file takes its own name with the suffix: those names are distinct because
    // the files' names are, so only a name already taken by an entry or a folder needs a
    // check. Only a name ending with the suffix can be taken by a temporary name; archives
    // rarely hold one, and then no file needs the lookups.
    auto ends_with_suffix = [&](std::string_view path) {
        return path.size() >= suffix.size() && equal_folded(path.substr(path.size() - suffix.size()), suffix);
    };
    bool suffix_in_archive =
        std::any_of(files.begin(), files.end(), [&](const PlannedFile& file) { return ends_with_suffix(file.path); }) ||
        std::any_of(folder_paths.begin(), folder_paths.end(), ends_with_suffix);
    std::vector<std::size_t> unusual;
    for (std::size_t k = 0; k < files.size(); ++k) {
        PlannedFile& file = files[k];
        std::size_t separator = file.path.rfind('\\');
        std::size_t name_size = file.path.size() - (separator == std::string_view::npos ? 0 : separator + 1);
        bool free = name_size + suffix.size() <= ExtractionPlan::kMaxFileNameBytes;
        std::string_view usual(file.path.data(), file.path.size() + suffix.size());
        if (free && suffix_in_archive)
            free = !file_paths.contains(usual) && !folder_paths.count(usual);
        if (free)
            file.temporary_path = usual;
        else
            unusual.push_back(k);
    }
    return unusual;
}

// Fits the files that could not take their usual temporary name (long names, taken names)
// around all the others: a shortened name with a hash, tried until it is free. The names
// are kept in unusual_text, whose strings the files' views point into.
void fit_unusual_temporary_paths(std::vector<PlannedFile>& files, const std::vector<std::size_t>& unusual,
                                 const FilePathTable& file_paths, const FoldedPaths& folder_paths,
                                 std::vector<std::string>& unusual_text)
{
    std::unordered_set<std::string> temporary_paths;
    temporary_paths.reserve(files.size());
    for (const PlannedFile& file : files)
        if (!file.temporary_path.empty())
            temporary_paths.insert(folded(file.temporary_path));
    // Reserved up front: the files' views point into these strings.
    unusual_text.reserve(unusual.size());
    for (std::size_t k : unusual) {
        PlannedFile& file = files[k];
        std::size_t separator = file.path.rfind('\\');
        std::string_view folder =
            separator == std::string_view::npos ? std::string_view() : file.path.substr(0, separator + 1);
        std::string_view name = file.path.substr(folder.size());
        for (unsigned attempt = 0;; ++attempt) {
            std::string candidate = std::string(folder) + temporary_file_name(name, attempt);
            if (!file_paths.contains(candidate) && !folder_paths.count(candidate) &&
                temporary_paths.insert(folded(candidate)).second) {
                file.temporary_path = unusual_text.emplace_back(std::move(candidate));
                break;
            }
        }
    }
}

}  // namespace

Result<ExtractionPlan> ExtractionPlan::create(const ZipArchive& archive)
{
    constexpr std::string_view suffix = kTemporarySuffix;
    // Every file's path followed by the suffix, one after the other in one block: the path is
    // the front of its usual temporary path. A normalised path is never longer than its name.
    std::size_t text_size = 0;
    std::size_t file_count = 0;
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        const Entry& entry = archive.entry(i);
        if (entry.is_directory() || entry.is_symlink())
            continue;
        text_size += entry.name.size() + suffix.size();
        ++file_count;
    }
    ExtractionPlan plan;
    plan.m_text = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(text_size, 1));
    plan.m_files.reserve(file_count);
    std::vector<PlannedFile>& files = plan.m_files;

    FilePathTable file_paths(files, file_count);
    FoldedPaths folder_paths;
    // Archives list a folder's files together: the folders of a file that shares its folder
    // with the one before are already in folder_paths.
    std::string_view previous_folder;
    char* end = plan.m_text.get();
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        const Entry& entry = archive.entry(i);
        TRY(check_entry_name(entry.name));
        if (entry.is_directory() || entry.is_symlink())
            continue;
        std::string normalized = normalized_entry_path(entry.name);
        if (normalized.empty())
            return invalid_archive("unsafe entry name \"" + entry.name + "\"");
        // Unterminated on purpose: the block holds views, each followed by the next path.
        std::copy_n(normalized.data(), normalized.size(), end);
        std::copy_n(suffix.data(), suffix.size(), end + normalized.size());
        std::string_view path(end, normalized.size());
        end += normalized.size() + suffix.size();
        files.push_back({i, path, {}});
        // A name taken twice is how the archive was made, not damage: a new download would
        // bring the same names.
        if (!file_paths.insert(files.size() - 1))
            return unsupported_archive("duplicate entry name \"" + entry.name + "\"");
        std::size_t last = path.rfind('\\');
        std::string_view folder = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
        if (folder != previous_folder) {
            for (std::size_t separator = path.find('\\'); separator != std::string_view::npos && separator <= last;
                 separator = path.find('\\', separator + 1))
                folder_paths.insert(path.substr(0, separator));
            previous_folder = folder;
        }
    }
    TRY(check_no_file_is_a_folder(archive, files, folder_paths));

    // Distinct from each other as well, so entries could be written side by side.
    std::vector<std::size_t> unusual = take_usual_temporary_paths(files, file_paths, folder_paths);
    if (!unusual.empty())
        fit_unusual_temporary_paths(files, unusual, file_paths, folder_paths, plan.m_unusual_text);
    return plan;
}

}  // namespace velk::zip
