#include "command/software.h"

#include "utils/setup.h"

namespace velk::command::software {

void set_install_path(Guarded<models::InstallContext>& context, Guarded<models::AppConfig>& app_config,
                      const std::string& path)
{
    utils::setup::set_install_path(context, app_config, path);
}

}  // namespace velk::command::software
