#include "platform/wine/child_spawn.h"

#include <csignal>
#include <unistd.h>

namespace velk::platform {

ChildSpawn::ChildSpawn()
{
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&m_attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&m_attributes, &signals);
}

ChildSpawn::~ChildSpawn()
{
    posix_spawnattr_destroy(&m_attributes);
    posix_spawn_file_actions_destroy(&m_actions);
}

void ChildSpawn::new_process_group()
{
    posix_spawnattr_setpgroup(&m_attributes, 0);
    m_flags |= POSIX_SPAWN_SETPGROUP;
}

Result<pid_t> ChildSpawn::spawn(const char* path, char* const argv[], char* const environment[])
{
    // Last, so that the caller's dup2 targets below 3 are already in place.
    posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    posix_spawnattr_setflags(&m_attributes, m_flags);
    pid_t pid = 0;
    int code = ::posix_spawn(&pid, path, &m_actions, &m_attributes, argv, environment);
    if (code != 0)
        return Error::from_errno(code);
    return pid;
}

std::vector<char*> c_string_pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace velk::platform
