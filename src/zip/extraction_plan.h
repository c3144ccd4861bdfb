// ExtractionPlan: where every file entry of an archive goes below a destination folder and
// under which temporary name it is written, decided from the whole central directory before
// a byte is written.
//
// The rules it enforces:
// - every name stays inside the destination (check_entry_name);
// - two file entries for one path are refused, the path compared as Windows compares it
//   ("/" and "\" alike, "." and ".." parts applied, ASCII letters in any case): which one
//   would win depends on the order and the state of an earlier run, so neither is trusted;
// - a file entry whose path is also a folder of another file entry is refused likewise;
// - a temporary name is never the path of an entry or of a folder the archive needs, so an
//   entry named like another's temporary file is neither overwritten nor deleted;
// - a temporary file name stays within 255 bytes: a name too long for the suffix keeps a
//   prefix and gets a short hash of the whole name.
// Folders and symbolic links are not planned: they are never written.
// Immutable once made; any thread may read it. The paths are views into the plan, valid while
// it lives (moving it keeps them valid).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zip/archive.h"

namespace velk::zip {

struct PlannedFile {
    std::size_t index = 0;  // the entry's number in the archive
    std::string_view path;  // relative, Windows form ("bin\tool.exe")
    std::string_view temporary_path;  // relative, Windows form, in the same folder as path
};

class ExtractionPlan {
public:
    // The longest file name (one path component) the file systems take, in bytes.
    static constexpr std::size_t kMaxFileNameBytes = 255;
    static constexpr const char* kTemporarySuffix = ".unzip_temp";

    // Fails with "invalid Zip archive: unsafe entry name \"<name>\"",
    // "unsupported Zip archive: duplicate entry name \"<name>\"" (the later of the two), or
    // "unsupported Zip archive: entry \"<name>\" is a file and a folder".
    static Result<ExtractionPlan> create(const ZipArchive& archive);

    // The file entries in archive order.
    const std::vector<PlannedFile>& files() const { return m_files; }

    ExtractionPlan(ExtractionPlan&&) = default;
    ExtractionPlan& operator=(ExtractionPlan&&) = default;
    ExtractionPlan(const ExtractionPlan&) = delete;
    ExtractionPlan& operator=(const ExtractionPlan&) = delete;

private:
    ExtractionPlan() = default;

    // The text the paths point into: every path followed by the temporary suffix, and the
    // temporary paths that are not their path with the suffix.
    std::unique_ptr<char[]> m_text;
    std::vector<std::string> m_unusual_text;
    std::vector<PlannedFile> m_files;
};

}  // namespace velk::zip
