// CommandDispatcher: runs each call of the command table as one task on a small worker
// pool and hands back the reply in the form the page receives.
//
// dispatch() returns at once; the reply handler runs later on a worker thread. Several
// calls run at the same time, so a slow one (a registry probe, the processor id) does not
// hold up the others. Any thread may dispatch. Destroying the dispatcher waits for the
// calls already queued.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "command/command_table.h"
#include "command/worker_pool.h"

namespace velk::command {

// A settled call: ok with the result as compact JSON, or rejected with the error's display
// text as one JSON string.
struct Reply {
    bool ok = false;
    std::string json;

    bool operator==(const Reply&) const = default;
};

// Called once per call. nullopt means the call's task stopped on a broken invariant (the
// fatal-error handler has reported it) and the call has no answer.
using ReplyHandler = std::function<void(std::optional<Reply>)>;

class CommandDispatcher {
public:
    static constexpr std::size_t kDefaultWorkers = 4;
    static constexpr std::size_t kMaxWorkers = 16;

    explicit CommandDispatcher(CommandTable& table, std::size_t workers = kDefaultWorkers)
        : m_table(table)
        , m_pool(workers, std::max(workers, kMaxWorkers))
    {
    }

    void dispatch(std::string name, std::string arguments_json, ReplyHandler on_reply);

private:
    CommandTable& m_table;
    WorkerPool m_pool;
};

}  // namespace velk::command
