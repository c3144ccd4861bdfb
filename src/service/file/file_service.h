// service::file_service: turning an application's package into an installer program that an
// install session can run: the download of an online package, the extraction of a ZIP
// archive, the check of a downloaded file, and the PackageSteps that an install session
// calls for both. Log target "velk_lumora_lib::service::file_service".
//
// The steps block the calling (session) thread and report progress on the application's
// progress row through the ItemUpdates they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "models/online_install_software.h"

namespace velk::service::file_service {

// How the steps of an install session report progress on one application's progress row.
// The install session implements it (each call updates the row, copies the list and
// broadcasts it under the InstallContext lock); tests record the calls. Called only from the
// session thread.
class ItemUpdates {
public:
    virtual ~ItemUpdates() = default;
    virtual void mark_preparing(std::int32_t id) = 0;
    // percentage: nullopt when the size of the download is unknown
    virtual void mark_downloading(std::int32_t id, std::optional<std::uint32_t> percentage) = 0;
    virtual void mark_extracting(std::int32_t id, std::uint32_t percentage) = 0;
    virtual void mark_installing(std::int32_t id) = 0;
    virtual void mark_installed(std::int32_t id) = 0;
};

// Progress that nobody watches: for callers that only want the work done (benchmarks).
class NoItemUpdates final : public ItemUpdates {
public:
    void mark_preparing(std::int32_t) override { }
    void mark_downloading(std::int32_t, std::optional<std::uint32_t>) override { }
    void mark_extracting(std::int32_t, std::uint32_t) override { }
    void mark_installing(std::int32_t) override { }
    void mark_installed(std::int32_t) override { }
};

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

// Whether the file at path (Windows form) can be a package: a name ending in ".zip" or
// ".rar" (any case, query part included, as the session decides) must open as a ZIP
// archive; any other file is run as an installer program, so it must start with "MZ", carry
// a PE header and be at least as long as its section table says. Fails with the archive
// reader's text, "invalid installer program: <detail>" or the system's error text.
Result<void> check_package(const std::string& path);

// How an install session turns an application's package into an installer program it can
// run. The session calls these on its own thread and blocks until they end; tests script them.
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

// The real steps (download_file, extract_archive). A downloaded package is kept only while
// it passes check_package; an archive it downloaded that the archive reader then finds
// damaged is deleted, so that the next session downloads it afresh (packages it did not
// download, such as those of an offline medium, are never deleted). Lives for the process;
// any thread may use it.
PackageSteps& package_steps();

}  // namespace velk::service::file_service
