#include "app/harness_console.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velk::app {
namespace {

struct Relay {
    int source = -1;  // the read end of the pipe behind file descriptor 1
    int target = -1;  // the real standard output

    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    std::size_t dropped = 0;
    bool writing = false;
    bool target_gone = false;
};

Relay* g_relay = nullptr;

// Reads whatever the process writes to standard output as soon as it is written, so a
// writer never waits; keeps at most the buffer's worth for the copier.
void drain(Relay& relay)
{
    char chunk[16384];
    for (;;) {
        ssize_t count = ::read(relay.source, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        std::lock_guard lock(relay.mutex);
        if (relay.target_gone)
            continue;
        std::size_t room = kConsoleRelayBufferBytes - std::min(relay.pending.size(), kConsoleRelayBufferBytes);
        if (relay.dropped == 0 && static_cast<std::size_t>(count) <= room) {
            relay.pending.append(chunk, static_cast<std::size_t>(count));
        } else {
            // Once something is dropped, everything is until the buffer has emptied, so the
            // output never resumes in the middle of a line that lost its start.
            relay.dropped += static_cast<std::size_t>(count);
        }
        relay.changed.notify_all();
    }
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Copies the buffer to the real output; this thread alone may wait for its reader.
void copy_out(Relay& relay)
{
    // A reader that has gone away makes the write fail with EPIPE; the signal it raises is
    // kept from this thread rather than ignored process-wide, where started installers
    // would inherit the ignoring.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::unique_lock lock(relay.mutex);
    for (;;) {
        relay.changed.wait(lock, [&] { return !relay.pending.empty() || relay.dropped > 0; });
        std::string bytes;
        bytes.swap(relay.pending);
        if (relay.dropped > 0 && bytes.empty()) {
            bytes = "[velk-harness: " + std::to_string(relay.dropped) +
                    " bytes of console output dropped: nobody was reading]\n";
            relay.dropped = 0;
        }
        relay.writing = true;
        lock.unlock();
        bool written = write_all(relay.target, bytes);
        lock.lock();
        relay.writing = false;
        if (!written) {
            relay.target_gone = true;
            relay.pending.clear();
            relay.dropped = 0;
        }
        relay.changed.notify_all();
    }
}

}  // namespace

bool install_console_relay()
{
    struct stat output { };
    if (g_relay || ::fstat(STDOUT_FILENO, &output) != 0 || S_ISREG(output.st_mode))
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // Only the harness's own C stream moves to the relay; descriptor 1 stays the real
    // output, so started installers write there as before and keep it after the harness
    // has ended. The pipe is never inherited.
    FILE* relay_stream = ::fdopen(ends[1], "w");
    if (!relay_stream) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    std::fflush(stdout);
    stdout = relay_stream;

    g_relay = new Relay;
    g_relay->source = ends[0];
    g_relay->target = STDOUT_FILENO;
    std::thread([relay = g_relay] { drain(*relay); }).detach();
    std::thread([relay = g_relay] { copy_out(*relay); }).detach();
    return true;
}

void flush_console_relay(std::chrono::milliseconds limit)
{
    std::fflush(stdout);
    if (!g_relay)
        return;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(g_relay->mutex);
    for (;;) {
        int unread = 0;
        ::ioctl(g_relay->source, FIONREAD, &unread);
        bool done = unread == 0 && g_relay->pending.empty() && g_relay->dropped == 0 && !g_relay->writing;
        if (done || std::chrono::steady_clock::now() >= deadline)
            return;
        g_relay->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace velk::app
