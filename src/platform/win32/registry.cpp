#include "platform/registry.h"

#include "platform/win32/registry_win32.h"

namespace velk::platform::registry {

Registry& system_registry()
{
    static Win32Registry registry;
    return registry;
}

}  // namespace velk::platform::registry
