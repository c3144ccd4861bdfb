#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velk::platform {
namespace {

constexpr char kActivateMessage[] = "activate\n";

Result<sockaddr_un> socket_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return Error::from_errno(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Tells the primary instance about this start. The primary may still be setting up its
// socket when we arrive, so a refused connection is retried for a short while.
Result<void> notify_primary(const std::string& socket_path)
{
    auto address = TRY(socket_address(socket_path));
    int last_error = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Error::from_errno(errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) == 0) {
            ssize_t sent = ::send(fd, kActivateMessage, sizeof kActivateMessage - 1, MSG_NOSIGNAL);
            int send_error = errno;
            ::close(fd);
            if (sent < 0)
                return Error::from_errno(send_error);
            return {};
        }
        last_error = errno;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Error::from_errno(last_error);
}

// The folder holding the lock and the socket.
std::string runtime_folder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return runtime;
    const char* home = std::getenv("HOME");
    std::string folder = std::string(home && *home ? home : "/tmp") + "/.cache";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

}  // namespace

class SingleInstanceGuard::Listening {
public:
    ~Listening();
    void listen_loop();

    int lock_fd = -1;
    int listen_fd = -1;
    int wake_pipe[2] = {-1, -1};
    std::string socket_path;
    std::function<void()> on_second_start;
    std::thread listener;
};

Result<std::unique_ptr<SingleInstanceGuard>> SingleInstanceGuard::acquire(const std::string& name,
                                                                          std::function<void()> on_second_start)
{
    std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
    auto listening = std::make_unique<Listening>();
    std::string folder = runtime_folder();
    std::string lock_path = folder + "/" + name + ".lock";
    listening->socket_path = folder + "/" + name + ".sock";

    listening->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (listening->lock_fd < 0)
        return Error::from_errno(errno);
    if (::flock(listening->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return Error::from_errno(errno);
        guard->m_role = Role::Secondary;
        TRY(notify_primary(listening->socket_path));
        return guard;  // the lock descriptor closes with listening
    }

    guard->m_role = Role::Primary;
    listening->on_second_start = std::move(on_second_start);
    // A socket file left by a crashed primary is stale: we hold the lock now.
    ::unlink(listening->socket_path.c_str());
    auto address = TRY(socket_address(listening->socket_path));
    listening->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening->listen_fd < 0)
        return Error::from_errno(errno);
    mode_t previous_mask = ::umask(0077);
    int bound = ::bind(listening->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous_mask);
    if (bound != 0 || ::listen(listening->listen_fd, 8) != 0)
        return Error::from_errno(errno);
    if (::pipe2(listening->wake_pipe, O_CLOEXEC) != 0)
        return Error::from_errno(errno);
    listening->listener = std::thread([raw = listening.get()] { raw->listen_loop(); });
    guard->m_listening = std::move(listening);
    return guard;
}

void SingleInstanceGuard::Listening::listen_loop()
{
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ucred peer{};
        socklen_t length = sizeof peer;
        bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
        char buffer[64] = {};
        pollfd readable{client, POLLIN, 0};
        ssize_t received = ::poll(&readable, 1, 1000) > 0 ? ::recv(client, buffer, sizeof buffer - 1, 0) : -1;
        ::close(client);
        if (same_user && received > 0 && std::strncmp(buffer, kActivateMessage, sizeof kActivateMessage - 1) == 0 &&
            on_second_start)
            on_second_start();
    }
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard::Listening::~Listening()
{
    if (listener.joinable()) {
        char wake = 1;
        (void)::write(wake_pipe[1], &wake, 1);
        listener.join();
    }
    if (listen_fd >= 0) {
        ::close(listen_fd);
        ::unlink(socket_path.c_str());
    }
    for (int fd : wake_pipe)
        if (fd >= 0)
            ::close(fd);
    if (lock_fd >= 0)
        ::close(lock_fd);
}

}  // namespace velk::platform
