/*
 * Adapts the session's step interface to the free functions of file_service, handing their results
 * and errors back unchanged; the adapter keeps no state between calls.
 */
#include "service/package_steps.h"

#include "service/file_service.h"

namespace velk::service::task_service {
namespace {

class FileServiceSteps final : public PackageSteps {
public:
    Result<std::string> download(const models::OnlineInstallSoftware& software, const std::string& install_path,
                                 ItemUpdates& updates) override
    {
        return file_service::download_file(software.package, software.id, software.name, software.version,
                                           install_path, updates);
    }

    Result<std::string> extract(const std::string& archive_path, const std::string& destination_folder,
                                std::int32_t id, ItemUpdates& updates) override
    {
        return file_service::extract_archive(archive_path, destination_folder, id, updates);
    }
};

}  // namespace

PackageSteps& file_service_steps()
{
    // Built on the first call, which C++ makes safe even when threads race here; the returned
    // reference stays valid until static destruction at exit.
    static FileServiceSteps steps;
    return steps;
}

}  // namespace velk::service::task_service
