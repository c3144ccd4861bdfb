// service::file_service: the extraction of an archive that is already open, for the package
// steps, which open and check a downloaded archive once and hand it on. Not for callers
// outside the file service; see file_service.h for extract_archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "service/file/file_service.h"
#include "zip/archive.h"

namespace velk::service::file_service {

// extract_archive for archive, opened from archive_path (named in the errors). The archive
// must stay open until this returns.
Result<std::string> extract_opened_archive(const zip::ZipArchive& archive, const std::string& archive_path,
                                           const std::string& destination_folder, std::int32_t id,
                                           ItemUpdates& updates);

// check_package that keeps what it opened: the checked archive when the path names one,
// nullopt for an installer program.
Result<std::optional<zip::ZipArchive>> open_checked_package(const std::string& path);

}  // namespace velk::service::file_service
