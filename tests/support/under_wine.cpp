#include "under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk::testing {

bool running_under_wine()
{
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace velk::testing
