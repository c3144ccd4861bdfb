#include "platform/processor_id.h"

#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace velk::platform::processor_id {

Result<QueryOutput> query()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return Error("The processor does not report its signature.");
    char value[17];
    std::snprintf(value, sizeof value, "%08X%08X", edx, eax);
    // wmic's list form: CR CR LF line ends and blank lines around the value.
    return QueryOutput{0, std::string("\r\r\n\r\r\nProcessorId=") + value + "\r\r\n\r\r\n\r\r\n"};
#else
    return Error("The processor id cannot be read on this machine.");
#endif
}

}  // namespace velk::platform::processor_id
