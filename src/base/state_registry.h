// StateRegistry: the long-lived state objects of a run, each a Guarded<T>, looked up by type.
//
// Objects are registered once during start-up (from one thread, before any command runs)
// and live until the registry is destroyed; after that, lookups from any thread are safe.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/guarded.h"

namespace velk {

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    // Registers value as the one object of type T. Registering a type twice keeps the first,
    // like a web-view shell's managed state; the return tells whether this one was taken.
    template<typename T>
    bool manage(T value)
    {
        auto [it, inserted] = m_objects.try_emplace(std::type_index(typeid(T)));
        if (!inserted)
            return false;
        auto holder = std::make_shared<Guarded<T>>(std::move(value));
        it->second = holder;
        m_order.push_back(typeid(T).name());
        return true;
    }

    // The registered object of type T, or nullptr when none is.
    template<typename T>
    Guarded<T>* find()
    {
        auto it = m_objects.find(std::type_index(typeid(T)));
        if (it == m_objects.end())
            return nullptr;
        return static_cast<Guarded<T>*>(it->second.get());
    }

private:
    // The tests' seam (state_registry_testing.h) reads the order.
    friend struct StateRegistrySeam;

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
    std::vector<std::string> m_order;
};

}  // namespace velk
