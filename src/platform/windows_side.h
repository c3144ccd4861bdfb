// The Windows side: what this machine must have ready before Windows programs (the
// installers) can run. Where that takes long to make, the product begins it in the
// background as soon as it starts, while the user is still choosing, and an install session
// waits only for what is left of it. Where nothing is to prepare, every call here answers at
// once.
//
// One preparation runs at a time: a start while one runs joins it, and whoever waits, waits
// for that one. Its outcome stays for every later wait, so a failure reaches the session
// that needs the Windows side, as if that session had prepared it itself.
// Threads: any thread may call; the work runs on a thread of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace velk::platform::windows_side {

class Preparation {
public:
    // needed: whether there is anything to prepare now (asked by each start); work: the
    // preparation itself, run at most once at a time.
    Preparation(std::function<bool()> needed, std::function<Result<void>()> work);
    // Waits for the work under way, so that it never runs past its owner.
    ~Preparation();
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Starts the work on a thread of its own when it is needed and none runs; returns at
    // once. True when this call started it.
    bool start_in_background();

    // Blocks until the work under way, if any, has ended. Answers the outcome of the last
    // work (success when none ever ran).
    Result<void> wait();

private:
    std::function<bool()> m_needed;
    std::function<Result<void>()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_running = false;
    std::optional<Error> m_failure;
};

// The process's preparation of its Windows side.
Preparation& preparation();

// Start-up: begins the preparation in the background when the Windows side is not ready,
// and says so in the log (through notices). Returns at once.
void prepare_in_background();

}  // namespace velk::platform::windows_side
