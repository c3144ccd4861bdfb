// The children that process::end_child can reach, from their start until they have been
// waited for, each with the way its implementation ends it. Any thread may use it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/result.h"

namespace velk::platform::process {

class RunningChildren {
public:
    using Ender = std::function<Result<void>()>;

    // Remembers a child; answers the entry that remove takes.
    std::uint64_t add(std::uint32_t id, Ender ender);
    // Forgets an entry; 0 and unknown entries are ignored.
    void remove(std::uint64_t entry);
    // Runs the ender of every child with id; the first failure is answered.
    Result<void> end(std::uint32_t id);

private:
    struct Child {
        std::uint32_t id;
        Ender ender;
    };
    std::mutex m_mutex;
    std::map<std::uint64_t, Child> m_children;
    std::uint64_t m_last_entry = 0;
};

// The process's one registry.
RunningChildren& running_children();

}  // namespace velk::platform::process
