// Large scratch memory of the decoders, in huge pages where the system grants them on
// request. Internal to the zip module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::zip::decoders {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

struct HugePageBlock {
    std::uint8_t* bytes = nullptr;  // null when out of memory; release with std::free
    std::size_t size = 0;  // the size asked for, rounded up to whole huge pages
};

// A block aligned to and sized in huge pages, marked for them: a few page faults per block
// instead of one per 4 KiB. Without huge pages, and on Windows, it is ordinary memory (there
// not aligned to huge pages).
HugePageBlock allocate_in_huge_pages(std::size_t size);

}  // namespace velk::zip::decoders
