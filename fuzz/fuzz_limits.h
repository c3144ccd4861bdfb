// What one fuzz input may decode: enough to reach every decoder's later states, little
// enough that an input declaring gigabytes still runs in a moment.
#pragma once

#include <cstdint>

namespace velk::fuzz {

inline constexpr std::uint64_t kEntryOutputCap = 1u << 20;
inline constexpr std::uint64_t kInputOutputCap = 8u << 20;
inline constexpr std::size_t kReadBuffer = 16 * 1024;

}  // namespace velk::fuzz
