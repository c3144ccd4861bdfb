// The tests' seam of WineRegistry: how many of its handles are open, so that a test can tell
// that the code reading the registry closes every key it opens. Tests only; the product never
// calls it. Any thread may call.
#pragma once

#include <cstddef>

#include "platform/wine/registry_wine.h"

namespace velk::platform::registry {

// The handles of registry that open_key gave out and close_key has not taken back yet.
std::size_t open_handle_count(const WineRegistry& registry);

}  // namespace velk::platform::registry
