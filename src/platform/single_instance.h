// SingleInstanceGuard: lets one instance of the program run per user.
//
// The first instance holds an exclusive lock on "<name>.lock" and listens on the Unix socket
// "<name>.sock", both in the user's runtime folder ($XDG_RUNTIME_DIR, else ~/.cache). A later
// instance finds the lock taken, tells the first through the socket, and is told to exit.
// Only a peer of the same user is listened to. The notification callback runs on the
// guard's listener thread; the caller marshals it to its UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

    // The folder holding the lock and the socket.
    static std::string runtime_folder();

private:
    SingleInstanceGuard() = default;
    void listen_loop();

    Role m_role = Role::Secondary;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_pipe[2] = {-1, -1};
    std::string m_socket_path;
    std::function<void()> m_on_second_start;
    std::thread m_listener;
};

}  // namespace velk::platform
