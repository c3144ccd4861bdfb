/*
 * Rounds a request up to whole huge pages, since aligned_alloc expects a multiple of its
 * alignment: 2 MiB + 1 byte becomes 4 MiB.
 */
#include "zip/decoders/huge_pages.h"

#include <cstdlib>

#include <sys/mman.h>

namespace velk::zip::decoders {

HugePageBlock allocate_in_huge_pages(std::size_t size)
{
    std::size_t rounded = (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePageSize, rounded));
    if (!bytes)
        return {};
    ::madvise(bytes, rounded, MADV_HUGEPAGE);  // a hint: without huge pages nothing changes
    return {bytes, rounded};
}

}  // namespace velk::zip::decoders
