// service::file_service: obtaining and unpacking an application's package on the session
// thread. Log target "velk_lumora_lib::service::file_service".
// Both functions block the calling (session) thread; they report progress through updates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "service/item_updates.h"

namespace velk::service::file_service {

// Unpacks the ZIP archive at archive_path (Windows form) into destination_folder and answers
// the path of the installer program found in it (the first regular entry ending in ".exe",
// any case). Files already complete are not written again. Reports mark_extracting(id, %).
Result<std::string> extract_archive(const std::string& archive_path, const std::string& destination_folder,
                                    std::int32_t id, ItemUpdates& updates);

// Whether the file at a (Windows-form) path is a package worth keeping; fails with the reason.
using PackageCheck = std::function<Result<void>(const std::string& path)>;

// Downloads package_url into <drive of install_path>\Download\VELKLumora\<name>_<version>\,
// resuming a partial ".temp" file, with up to three attempts. An existing final file that
// passes is_usable is used without any request; one that fails it is deleted and downloaded
// again. A downloaded file that fails is_usable is deleted and counts as a failed attempt
// (the reason is the attempt's failure text). Answers the final path. Reports
// mark_downloading(id, %).
Result<std::string> download_file(const std::string& package_url, std::int32_t id, const std::string& name,
                                  const std::string& version, const std::string& install_path, ItemUpdates& updates,
                                  const PackageCheck& is_usable);

}  // namespace velk::service::file_service
