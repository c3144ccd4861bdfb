// The tests' seam of StateRegistry: the order in which objects were registered, so that a
// test of the start-up can tell the order the commands rely on. Tests only; the product never
// calls it. Same thread rules as StateRegistry::find.
#pragma once

#include <string>
#include <vector>

#include "base/state_registry.h"

namespace velk {

struct StateRegistrySeam {
    // The mangled type names of registry's objects, in registration order.
    static const std::vector<std::string>& registration_order(const StateRegistry& registry)
    {
        return registry.m_order;
    }
};

}  // namespace velk
