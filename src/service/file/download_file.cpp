// download_file of service::file_service: where a package goes on disk and how many times
// its transfer is tried. The transfer itself is utils::http's.
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/windows_path.h"
#include "service/file/file_service.h"
#include "utils/http.h"
#include "utils/log.h"

namespace velk::service::file_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::file_service"};

constexpr int kAttempts = 3;

namespace windows_path = platform::windows_path;

// The text after the last "/" or "\" of the address, query part included.
std::string last_segment(std::string_view address)
{
    size_t position = address.size();
    while (position > 0 && !windows_path::is_separator(address[position - 1]))
        --position;
    return std::string(address.substr(position));
}

// Removes a package that must not be used; a failure leaves it for the next check.
void delete_package(const std::string& path)
{
    if (auto removed = platform::file_system::remove_file(path); removed.is_error())
        kLog.error("cannot delete unusable package {}: {}", path, removed.error().message());
}

}  // namespace

Result<std::string> download_file(const std::string& package_url, std::int32_t id, const std::string& name,
                                  const std::string& version, const std::string& install_path, ItemUpdates& updates,
                                  const PackageCheck& is_usable)
{
    std::string folder_name = name + "_" + version;
    if (!windows_path::stays_inside(folder_name))
        return Error("Application name or version leaves the download folder: " + folder_name);
    std::string file_name = last_segment(package_url);
    if (file_name == "." || !windows_path::stays_inside(file_name))
        return Error("Package address has no usable file name: " + package_url);

    std::string download_folder = windows_path::join(
        windows_path::join(windows_path::drive_prefix(install_path) + "\\", "Download"), "VELKLumora");
    std::string application_folder = windows_path::join(download_folder, folder_name);
    std::string final_path = windows_path::join(application_folder, file_name);
    std::string temporary_path = final_path + ".temp";

    kLog.info("Download file: {} {}", package_url, application_folder);

    if (platform::file_system::is_file(final_path)) {
        // A file left by a cut body or a captive portal's page would otherwise fail the
        // install forever.
        Result<void> usable = is_usable(final_path);
        if (usable) {
            kLog.info("file exists, skip download: {}", final_path);
            updates.mark_downloading(id, 100);
            return final_path;
        }
        kLog.warn("file exists but is no usable package, downloading again: {}: {}", final_path,
                  usable.error().message());
        delete_package(final_path);
    }

    // A folder that cannot be made shows up as the transfer's failure to open its file.
    (void)platform::file_system::create_directories(application_folder);

    utils::http::ProgressReport report = [&](std::optional<std::uint32_t> percentage) {
        updates.mark_downloading(id, percentage);
    };
    for (int attempt = 1;; ++attempt) {
        kLog.info("Download attempt{}/{}: {}", attempt, kAttempts, package_url);
        Result<void> transferred = utils::http::download_to_file(package_url, temporary_path, report);
        if (transferred) {
            TRY(platform::file_system::rename(temporary_path, final_path));
            transferred = is_usable(final_path);
            if (transferred)
                return final_path;
            delete_package(final_path);
        }
        kLog.warn("Download failed: {} (attempt {}/{})", transferred.error().message(), attempt, kAttempts);
        if (attempt == kAttempts) {
            kLog.error("Download final failed");
            return transferred.release_error();
        }
        // The next attempt follows at once and resumes from what the temporary file holds.
    }
}

}  // namespace velk::service::file_service
