/*
 * Forwards the catalogue, install and launch commands to the services, keeping no state of its
 * own. The guarded objects are passed on still unlocked, so locking is left to the callee. From
 * the command environment, the install commands take the event sink and, for the offline install,
 * the image address prefix. Service errors are returned as they are.
 */
#include "command/software.h"

#include "service/install_item_json.h"
#include "service/software_install.h"
#include "service/software_launch.h"
#include "service/software_service.h"
#include "utils/setup.h"

namespace velk::command::software {

namespace software_service = service::software_service;
using utils::json::OrderedJson;

Result<OrderedJson> get_software_install_info(Guarded<models::InstallConfig>& config, const std::string& language,
                                              const std::string& image_address_prefix)
{
    return software_service::get_software_install_info(config, language, image_address_prefix);
}

// Works from the ids alone; unlike the catalogue queries around it, it needs no InstallConfig.
OrderedJson get_softwares_install_status(const std::vector<std::int32_t>& ids)
{
    return software_service::get_softwares_install_status(ids);
}

OrderedJson get_online_need_install_softwares(Guarded<models::InstallConfig>& config)
{
    return software_service::get_online_need_install_softwares(config);
}

OrderedJson get_online_name_conf(Guarded<models::InstallConfig>& config)
{
    return software_service::get_online_name_conf(config);
}

OrderedJson get_identity(Guarded<models::InstallConfig>& config)
{
    return software_service::get_identity(config);
}

OrderedJson is_json_conf(Guarded<models::InstallConfig>& config)
{
    return software_service::is_json_conf(config);
}

OrderedJson is_online(Guarded<models::InstallConfig>& config)
{
    return software_service::is_online(config);
}

// Goes to utils::setup, not to the software service, because the path concerns both the install
// context and the saved settings.
void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path)
{
    utils::setup::set_install_path(context, app_config, path);
}

Result<void> start_install(Guarded<models::InstallContext>& context, Guarded<models::InstallConfig>& config,
                           CommandEnvironment& environment, const std::vector<std::int32_t>& install_ids,
                           const std::string& language)
{
    // The service takes config before context, the reverse of this function's own order.
    return software_service::start_install(config, context, environment.events, install_ids, language,
                                           environment.image_address_prefix);
}

// Needs no InstallConfig or image prefix: the caller supplies the software list, and each entry
// already has its logo, name, version and package.
Result<void> start_install_online(Guarded<models::InstallContext>& context, CommandEnvironment& environment,
                                  const std::vector<models::OnlineInstallSoftware>& softwares,
                                  const std::string& language)
{
    return software_service::start_install_online(context, environment.events, softwares, language);
}

// Takes only the JSON value, so a malformed argument can be refused without touching the install
// state.
Result<std::vector<models::OnlineInstallSoftware>> decode_online_softwares(const utils::json::Json& value)
{
    return software_service::parse_online_install_softwares(value);
}

OrderedJson get_install_items(Guarded<models::InstallContext>& context)
{
    // The service answers with model items here, not with JSON as the catalogue queries do, so the
    // conversion is made in this function.
    return service::to_json(software_service::get_install_items(context));
}

Result<void> start_software(std::int32_t identity, const std::string& token)
{
    return software_service::start_software(identity, token);
}

Result<void> start_software_by_id(std::int32_t id)
{
    return software_service::start_software_by_id(id);
}

}  // namespace velk::command::software
