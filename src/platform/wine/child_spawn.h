// ChildSpawn: the set-up every child process of ours is started with. The child inherits
// only the descriptors the caller hands it (standard streams and any dup2 added through
// actions()); every other descriptor of ours is closed in it, so a log file, pipe or socket
// never outlives our own use of it. It starts with default signal handling and nothing
// blocked, whatever this process (a GUI with its own handlers) has set up.
// One thread uses an object; not copyable.
#pragma once

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.h"

namespace velk::platform {

class ChildSpawn {
public:
    ChildSpawn();
    ~ChildSpawn();
    ChildSpawn(const ChildSpawn&) = delete;
    ChildSpawn& operator=(const ChildSpawn&) = delete;

    // For extra file actions (dup2, open) before the spawn.
    posix_spawn_file_actions_t* actions() { return &m_actions; }
    // Puts the child into a process group of its own.
    void new_process_group();

    // posix_spawn of path; answers the child's id, or the system's error text.
    Result<pid_t> spawn(const char* path, char* const argv[], char* const environment[]);

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    short m_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
};

// A NULL-terminated array of pointers into strings, as argv and the environment take them.
// The pointers live as long as strings is neither changed nor destroyed.
std::vector<char*> c_string_pointers(std::vector<std::string>& strings);

}  // namespace velk::platform
