#include "zip/decoders/huge_pages.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace velk::zip::decoders {

HugePageBlock allocate_in_huge_pages(std::size_t size)
{
    std::size_t rounded = (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
#ifdef _WIN32
    // Windows hands out large pages only to a process holding the lock-memory privilege, and
    // such memory could not be released with std::free: ordinary memory it is.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(rounded));
    if (!bytes)
        return {};
#else
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePageSize, rounded));
    if (!bytes)
        return {};
    ::madvise(bytes, rounded, MADV_HUGEPAGE);  // a hint: without huge pages nothing changes
#endif
    return {bytes, rounded};
}

}  // namespace velk::zip::decoders
