#include "app/harness_console.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velk::app {
namespace {

#ifdef _WIN32
using Channel = HANDLE;
constexpr Channel kNoChannel = nullptr;
#else
using Channel = int;
constexpr Channel kNoChannel = -1;
#endif

struct Relay {
    Channel source = kNoChannel;  // the read end of the pipe behind the C stream stdout
    Channel target = kNoChannel;  // the real standard output

    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    std::size_t dropped = 0;
    bool writing = false;
    bool target_gone = false;
};

Relay* g_relay = nullptr;

#ifdef _WIN32
long long read_some(Channel source, char* buffer, std::size_t size)
{
    DWORD count = 0;
    if (!::ReadFile(source, buffer, static_cast<DWORD>(size), &count, nullptr))
        return -1;
    return count;
}

long long write_some(Channel target, const char* bytes, std::size_t size)
{
    DWORD count = 0;
    if (!::WriteFile(target, bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &count, nullptr))
        return -1;
    return count;
}

std::size_t unread_bytes(Channel source)
{
    DWORD available = 0;
    ::PeekNamedPipe(source, nullptr, 0, nullptr, &available, nullptr);
    return available;
}

void keep_broken_pipe_from_this_thread()
{
    // Windows raises no signal for a reader that has gone away; the write fails.
}
#else
// The count, 0 at the end, -1 on a failure.
long long read_some(Channel source, char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t count = ::read(source, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

long long write_some(Channel target, const char* bytes, std::size_t size)
{
    for (;;) {
        ssize_t count = ::write(target, bytes, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

std::size_t unread_bytes(Channel source)
{
    int unread = 0;
    ::ioctl(source, FIONREAD, &unread);
    return static_cast<std::size_t>(std::max(unread, 0));
}

// A reader that has gone away makes the write fail with EPIPE; the signal it raises is
// kept from this thread rather than ignored process-wide, where started installers would
// inherit the ignoring.
void keep_broken_pipe_from_this_thread()
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}
#endif

// Reads whatever the process writes to standard output as soon as it is written, so a
// writer never waits; keeps at most the buffer's worth for the copier.
void drain(Relay& relay)
{
    char chunk[16384];
    for (;;) {
        long long count = read_some(relay.source, chunk, sizeof chunk);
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

bool write_all(Channel target, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        long long count = write_some(target, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Copies the buffer to the real output; this thread alone may wait for its reader.
void copy_out(Relay& relay)
{
    keep_broken_pipe_from_this_thread();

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

#ifdef _WIN32
// The C stream stdout cannot be replaced on Windows, so its descriptor 1 moves to the pipe
// instead; the process's standard output handle, which started programs inherit and the
// console log's sink is not made from yet, goes back to the real output.
bool install_console_relay()
{
    // Lines end in "\n" alone, as on Linux, for the readers of the base address.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE standard_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (g_relay || standard_output == nullptr || standard_output == INVALID_HANDLE_VALUE ||
        ::GetFileType(standard_output) == FILE_TYPE_DISK)
        return false;
    // _dup2 below closes descriptor 1 and with it the handle it wraps, the real output: the
    // relay and the started programs keep a copy of their own (inheritable, as the original).
    HANDLE output = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), standard_output, ::GetCurrentProcess(), &output, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        ::CloseHandle(output);
        return false;
    }
    int relay_descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    if (relay_descriptor < 0) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        ::CloseHandle(output);
        return false;
    }
    if (_dup2(relay_descriptor, _fileno(stdout)) != 0) {
        _close(relay_descriptor);
        ::CloseHandle(read_end);
        ::CloseHandle(output);
        return false;
    }
    _close(relay_descriptor);
    ::SetStdHandle(STD_OUTPUT_HANDLE, output);

    g_relay = new Relay;
    g_relay->source = read_end;
    g_relay->target = output;
    std::thread([relay = g_relay] { drain(*relay); }).detach();
    std::thread([relay = g_relay] { copy_out(*relay); }).detach();
    return true;
}
#else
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
#endif

void flush_console_relay(std::chrono::milliseconds limit)
{
    std::fflush(stdout);
    if (!g_relay)
        return;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(g_relay->mutex);
    for (;;) {
        bool done = unread_bytes(g_relay->source) == 0 && g_relay->pending.empty() && g_relay->dropped == 0 &&
                    !g_relay->writing;
        if (done || std::chrono::steady_clock::now() >= deadline)
            return;
        g_relay->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace velk::app
