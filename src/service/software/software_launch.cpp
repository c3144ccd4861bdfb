/*
 * Turns a product id or a user identity into a running process. find_software_registry supplies
 * the table row; launch_software then reads folder and application name from that row's registry
 * key, joins them and starts the result detached. A failure at any step goes back to the caller as
 * an error Result.
 */
#include "service/software/software_service.h"

#include "platform/process.h"
#include "platform/windows_path.h"
#include "utils/log.h"

namespace velk::service::software_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::software_service"};

}  // namespace

Result<void> launch_software(const utils::registry::SoftwareRegistry& row, const std::optional<std::string>& argument)
{
    // Windows registry value names ignore case, so "PATH" and "APP" match the table's "Path" and
    // "App".
    auto folder = utils::registry::read_registry_string(row.registry_root, row.registry_path, "PATH");
    if (!folder)
        return Error("BACKEND.MISSING_REGISTRY");
    auto application = utils::registry::read_registry_string(row.registry_root, row.registry_path, "APP");
    if (!application)
        return Error("BACKEND.MISSING_REGISTRY");

    std::string executable = platform::windows_path::join(*folder, *application);
    std::vector<std::string> arguments;
    if (argument)
        arguments.push_back(*argument);
    TRY(platform::process::start_detached(executable, arguments));
    return {};
}

Result<void> start_software_by_id(std::int32_t id)
{
    auto row = TRY(find_software_registry(id));
    if (!row)
        return Error("BACKEND.START_NOT_SUPPORT");
    return launch_software(*row, std::nullopt);
}

Result<void> start_software(std::int32_t identity, const std::string& token)
{
    kLog.info("start software, identity: {}", identity);
    // Identity 1 gives 221, then 191; any other value, 0 included, gives 191, then 221.
    std::int32_t first = identity == 1 ? kLaboratoryId : kClinicId;
    std::int32_t second = first == kLaboratoryId ? kClinicId : kLaboratoryId;
    kLog.info("first: {}, second: {}", first, second);

    auto row = TRY(find_software_registry(first));
    if (row && utils::registry::is_registry_entry_installed(*row)) {
        kLog.info("start: {}", first);
    } else {
        kLog.info("start: {}", second);
        // Replaces a first row that was empty or not installed. A fallback whose PATH or APP
        // cannot be read fails inside launch_software.
        row = TRY(find_software_registry(second));
        if (!row)
            return Error("BACKEND.NO_JOB_DESK");
    }
    return launch_software(*row, "/token=" + token);
}

}  // namespace velk::service::software_service
