// PackageSteps: how an install session turns an application's package into an installer
// program it can run: the download of an online package and the extraction of an archive.
// The session calls them on its own thread and blocks until they end; they report progress
// through the ItemUpdates they are given. Part of service::task_service.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "models/online_install_software.h"
#include "service/item_updates.h"

namespace velk::service::task_service {

class PackageSteps {
public:
    virtual ~PackageSteps() = default;

    // Answers the local (Windows-form) path of software's package, fetched into the
    // download folder on the drive of install_path. Errors: the failure's display text.
    virtual Result<std::string> download(const models::OnlineInstallSoftware& software, const std::string& install_path,
                                         ItemUpdates& updates) = 0;

    // Unpacks the archive into destination_folder and answers the path of the installer in
    // it. Errors: the failure's display text.
    virtual Result<std::string> extract(const std::string& archive_path, const std::string& destination_folder,
                                        std::int32_t id, ItemUpdates& updates) = 0;
};

// The steps of service::file_service (download_file, extract_archive). A downloaded package
// is kept only while it passes check_package; an archive it downloaded that the archive
// reader then finds damaged is deleted, so that the next session downloads it afresh
// (packages it did not download, such as those of an offline medium, are never deleted).
// Lives for the process; any thread may use it.
PackageSteps& file_service_steps();

// Whether the file at path (Windows form) can be a package: a name ending in ".zip" or
// ".rar" (any case, query part included, as the session decides) must open as a ZIP
// archive; any other file is run as an installer program, so it must start with "MZ", carry
// a PE header and be at least as long as its section table says. Fails with the archive
// reader's text, "invalid installer program: <detail>" or the system's error text.
Result<void> check_package(const std::string& path);

}  // namespace velk::service::task_service
