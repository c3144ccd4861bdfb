// SingleInstanceGuard: lets one instance of the program run per user.
//
// On Linux the first instance holds an exclusive lock on "<name>.lock" and listens on the
// Unix socket "<name>.sock", both in the user's runtime folder ($XDG_RUNTIME_DIR, else
// ~/.cache); only a peer of the same user is listened to. On Windows it owns the named mutex
// "Local\<name>.instance" of the user's session and waits on the named event
// "Local\<name>.second-start". A later instance finds the lock or mutex taken, tells the
// first, and is told to exit. The notification callback runs on the
// guard's listener thread; the caller marshals it to its UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace velk::platform {

class SingleInstanceGuard {
public:
    enum class Role { Primary, Secondary };

    // Becomes the primary instance (on_second_start runs for every later start while this
    // guard lives) or, when another instance is primary, notifies it and answers Secondary.
    static Result<std::unique_ptr<SingleInstanceGuard>> acquire(const std::string& name,
                                                                std::function<void()> on_second_start);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    Role role() const { return m_role; }

    // What the implementation holds while it is primary (its lock and its listener).
    class Listening;

private:
    SingleInstanceGuard() = default;

    Role m_role = Role::Secondary;
    std::unique_ptr<Listening> m_listening;  // only while primary
};

}  // namespace velk::platform
