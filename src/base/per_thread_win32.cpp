#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/per_thread.h"

namespace velk::per_thread_detail {

std::uint32_t new_slot(Destroy destroy)
{
    // A fiber-local slot's callback runs as its thread ends (threads here never switch
    // fibers), on the value alone, so nothing of the thread's TLS needs to be alive then.
    DWORD slot = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (slot == FLS_OUT_OF_INDEXES) {
        // A handful of slots in a process that has over a thousand: nothing to recover from.
        std::fputs("per_thread: no fiber-local slot is left\n", stderr);
        std::abort();
    }
    return slot;
}

void* value(std::uint32_t slot)
{
    return ::FlsGetValue(slot);
}

void set_value(std::uint32_t slot, void* value)
{
    ::FlsSetValue(slot, value);
}

}  // namespace velk::per_thread_detail
