/*
 * Runs the harness program as a child process for tests and talks to it over HTTP, plain sockets
 * and an event stream. The process side is written twice, for Windows and for POSIX; both redirect
 * the standard streams, start the child and then share wait_for_base_url, which reads the address
 * out of the child's output. The request methods and port() build on that address, so they need a
 * harness that printed one. EventStream runs a reader thread over a RawConnection and passes
 * decoded events to waiting callers under one mutex.
 */
#include "harness_process.h"

#include <cstdlib>
#include <stdexcept>

// httplib.h first on Windows: it brings winsock2.h before windows.h, and starts Winsock.
#include <httplib.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_command_line.h"
#else
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "test_support.h"

namespace velk::testing {
namespace {

using namespace std::chrono_literals;

// Each request makes its own client, so no connection or error state carries over from one request
// to the next.
std::unique_ptr<httplib::Client> client_for(const std::string& base_url)
{
    auto client = std::make_unique<httplib::Client>(base_url);
    client->set_read_timeout(30, 0);
    client->set_connection_timeout(5, 0);
    return client;
}

// A request that got no response at all becomes a default HttpAnswer rather than an exception, so
// a test can assert on it.
HttpAnswer answer_of(const httplib::Result& result)
{
    if (!result)
        return {};
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

}  // namespace

void PrintTo(const HttpAnswer& answer, std::ostream* out)
{
    *out << answer.status << " " << answer.content_type << " " << answer.body;
}

void PrintTo(const Event& event, std::ostream* out)
{
    *out << event.name << ": " << event.data;
}

#ifdef _WIN32
namespace {

// A Windows build made under Wine knows its programs by host paths, which drive Z: reaches.
std::string windows_program(const std::string& built)
{
    // For example, "/build/harness.exe" becomes "Z:\build\harness.exe"; a path that does not begin
    // with a slash only has its slashes turned.
    std::string path = built.starts_with('/') ? "Z:" + built : built;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// The handle must be inheritable or the child could not use it as a standard stream. A failed open
// gives INVALID_HANDLE_VALUE, which the constructor's closing loop skips.
HANDLE inheritable_file(const std::filesystem::path& path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Shared so that the test reads what the harness is still writing.
    return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HarnessProcess::HarnessProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output_folder,
                               StandardOutput output)
    : m_stdout(output_folder / "harness.stdout")
    , m_stderr(output_folder / "harness.stderr")
{
    // Must come before the output files are opened: CreateFileW creates a file but not its folder.
    std::filesystem::create_directories(output_folder);
    // The char8_t view makes std::filesystem::path read the bytes as UTF-8; plain char would be
    // read in the process's code page and could garble other characters. The string is not const
    // because CreateProcessW may write into the buffer it is given.
    std::wstring command_line =
        std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(
                platform::windows_command_line::build(windows_program(VELK_HARNESS_PATH), arguments).c_str())))
            .wstring();

    HANDLE input = inheritable_file("NUL", false);
    HANDLE output_end = INVALID_HANDLE_VALUE;
    if (output == StandardOutput::unread_pipe) {
        // These attributes make both ends inheritable. The read end loses that again below, so
        // that the harness receives only the end it writes to.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        // A small buffer, so that a little output fills it.
        if (!::CreatePipe(&read_end, &output_end, &inherit, 4096))
            throw std::runtime_error("cannot make a pipe");
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        m_pipe = read_end;
        m_piped = true;
    } else {
        output_end = inheritable_file(m_stdout, true);
    }
    HANDLE error_end = inheritable_file(m_stderr, true);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output_end;
    startup.hStdError = error_end;
    // In a job that ends its processes when its last handle closes: a test program that is
    // killed takes its harness (and what the harness started) with it, instead of leaving it
    // running in the shared prefix, where it keeps the prefix's wineserver alive.
    m_job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (m_job && !::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(m_job);
        m_job = nullptr;
    }
    PROCESS_INFORMATION started{};
    // Started suspended so that the process is in the job before it runs any code; whatever it
    // starts later then belongs to the job too. The TRUE lets it inherit the three stream handles.
    BOOL made = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    // The child has its own copies by now. A write end kept open here would keep the pipe from
    // ever reporting that the harness is gone.
    for (HANDLE handle : {input, output_end, error_end})
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    if (!made) {
        DWORD error = ::GetLastError();
        if (m_job)
            ::CloseHandle(m_job);
        throw std::runtime_error("cannot start the harness (error " + std::to_string(error) + ")");
    }
    // The job is optional: when it could not be set up, m_job is null and the harness simply runs
    // outside one.
    if (m_job)
        ::AssignProcessToJobObject(m_job, started.hProcess);
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    m_process = started.hProcess;

    wait_for_base_url();
}

// A known exit code means the process has already ended. Otherwise it is terminated and waited
// for, so its files are no longer in use by it when the test goes on.
HarnessProcess::~HarnessProcess()
{
    if (!m_exit_code) {
        ::TerminateProcess(m_process, 1);
        ::WaitForSingleObject(m_process, INFINITE);
    }
    ::CloseHandle(m_process);
    if (m_job)
        ::CloseHandle(m_job);
    if (m_pipe)
        ::CloseHandle(m_pipe);
}

void HarnessProcess::drain_pipe()
{
    DWORD available = 0;
    // Peeking first keeps this from blocking, because ReadFile on an empty pipe waits for data.
    // The read below asks for no more than the peek reported.
    while (m_pipe && ::PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD count = 0;
        if (!::ReadFile(m_pipe, chunk, sizeof chunk < available ? sizeof chunk : available, &count, nullptr) ||
            count == 0)
            return;
        m_piped_output.append(chunk, count);
    }
}

// With a pipe, this always takes the whole limit, and returns only what arrived during the call:
// with 100 bytes collected before and 140 after, the last 40.
std::string HarnessProcess::read_piped_output(std::chrono::milliseconds limit)
{
    std::size_t before = m_piped_output.size();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pipe && std::chrono::steady_clock::now() < deadline) {
        drain_pipe();
        std::this_thread::sleep_for(20ms);
    }
    return m_piped_output.substr(before);
}

std::optional<int> HarnessProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    // Once the exit code is stored, later calls return it without asking the system. An empty
    // result means that the process was still running at the limit.
    if (!m_exit_code && ::WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        m_exit_code = static_cast<int>(code);
    }
    return m_exit_code;
}
#else
HarnessProcess::HarnessProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output_folder,
                               StandardOutput output)
    : m_stdout(output_folder / "harness.stdout")
    , m_stderr(output_folder / "harness.stderr")
{
    std::filesystem::create_directories(output_folder);
    std::vector<std::string> argv_text = {VELK_HARNESS_PATH};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of argv_text, which must therefore stay unchanged until
    // the process is spawned.
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Files rather than pipes: the console log goes to standard output too, and a pipe
    // nobody drains would stall the harness.
    posix_spawn_file_actions_t actions;
    // The child carries these actions out in the order they are added, before the program starts.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (output == StandardOutput::unread_pipe) {
        // Close-on-exec keeps both original ends out of the harness. The duplicate made on
        // descriptor 1 does not carry the flag, so it survives as standard output.
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        // The smallest buffer the kernel allows, so that a little output fills it.
        ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        m_pipe = pipe_ends[0];
        m_piped = true;
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading would never reach end of file, even after the
    // harness had exited.
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    if (failed != 0)
        throw std::runtime_error("cannot start the harness");
    // drain_pipe reads until nothing is left, so a read on an empty pipe has to fail at once
    // instead of waiting.
    if (m_pipe >= 0)
        ::fcntl(m_pipe, F_SETFL, O_NONBLOCK);

    wait_for_base_url();
}

HarnessProcess::~HarnessProcess()
{
    // Only a child not yet reaped may be signalled: after wait_for_exit has collected it, the
    // system may give its number to another process. The waitpid keeps a zombie from staying
    // behind.
    if (!m_exit_code) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
}

void HarnessProcess::drain_pipe()
{
    if (m_pipe < 0)
        return;
    char chunk[4096];
    // Ends on 0, when the write end is closed, as well as on -1, when the pipe is empty for now.
    for (ssize_t count; (count = ::read(m_pipe, chunk, sizeof chunk)) > 0;)
        m_piped_output.append(chunk, static_cast<std::size_t>(count));
}
// Returns only the bytes read by this call, but also adds them to m_piped_output so that
// standard_output() still shows everything. It ends early once the pipe is closed.
std::string HarnessProcess::read_piped_output(std::chrono::milliseconds limit)
{
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pipe >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{m_pipe, POLLIN, 0};
        // Short polls let the loop look at the deadline again, so a silent harness holds it at
        // most about 50 ms too long.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        char chunk[65536];
        ssize_t count = ::read(m_pipe, chunk, sizeof chunk);
        if (count <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    m_piped_output += received;
    return received;
}

// The process is asked before the deadline is checked, so a limit of zero still notices one that
// has ended. The stored code also prevents a second waitpid on a child already reaped.
std::optional<int> HarnessProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_exit_code) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The shell's convention: exit code 3 gives 3, and an end by SIGKILL, signal 9, gives
            // 128 + 9 = 137.
            m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(5ms);
    }
    return m_exit_code;
}

#endif

// Called last in the constructors, since it needs the process and its output in place. It does not
// throw: when the harness exits or 20 seconds pass without an address, m_base_url stays empty and
// the test can look at the exit code and the output.
void HarnessProcess::wait_for_base_url()
{
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        drain_pipe();
        std::string printed = standard_output();
        for (std::size_t start = 0; start < printed.size();) {
            std::size_t end = printed.find('\n', start);
            // Taking an unfinished line could cut the address short, such as port 80 out of 8080;
            // the next turn reads the whole output again.
            if (end == std::string::npos)
                break;  // a line still being written
            if (printed.compare(start, 4, "http") == 0) {
                m_base_url = printed.substr(start, end - start);
                // Output written in text mode on Windows ends its lines with "\r\n".
                if (m_base_url.ends_with('\r'))
                    m_base_url.pop_back();
                return;
            }
            start = end + 1;
        }
        // Doubles as the pause between two looks at the output.
        if (wait_for_exit(20ms))
            return;
    }
}

int HarnessProcess::port() const
{
    auto colon = m_base_url.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(m_base_url.c_str() + colon + 1);
}

std::string HarnessProcess::standard_output() const
{
    // For a pipe this is only what has been drained so far; a file is read afresh on each call.
    return m_piped ? m_piped_output : read_file(m_stdout);
}
std::string HarnessProcess::standard_error() const
{
    return read_file(m_stderr);
}

HttpAnswer HarnessProcess::post(const std::string& path, const std::string& body)
{
    return answer_of(client_for(m_base_url)->Post(path, body, "application/json"));
}

HttpAnswer HarnessProcess::get(const std::string& path)
{
    return answer_of(client_for(m_base_url)->Get(path));
}

// The arguments are sent unchanged as the body, so they must already be JSON text.
HttpAnswer HarnessProcess::invoke(const std::string& command, const std::string& arguments)
{
    return post("/invoke/" + command, arguments);
}

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kNoSignal = 0;  // Windows raises no signal for a closed connection
int poll_sockets(WSAPOLLFD* ready, int timeout_ms)
{
    return ::WSAPoll(ready, 1, timeout_ms);
}
using PollEntry = WSAPOLLFD;
void close_socket(Socket socket)
{
    ::closesocket(socket);
}
Socket open_socket()
{
    return ::socket(AF_INET, SOCK_STREAM, 0);
}
#else
using Socket = int;
// Without this flag, sending to a connection the other side has closed would raise SIGPIPE, which
// by default ends the test program.
constexpr int kNoSignal = MSG_NOSIGNAL;
using PollEntry = pollfd;
int poll_sockets(pollfd* ready, int timeout_ms)
{
    return ::poll(ready, 1, timeout_ms);
}
void close_socket(Socket socket)
{
    ::close(socket);
}
Socket open_socket()
{
    // Close-on-exec, so that a harness started while this connection is open does not inherit it
    // and keep it alive.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
#endif

// The socket a RawConnection keeps as a number: -1 for none on every platform.
Socket socket_of(long long stored)
{
    return static_cast<Socket>(stored);
}

}  // namespace

RawConnection::RawConnection(int port)
{
    Socket made = open_socket();
    // On 64-bit Windows INVALID_SOCKET has all bits set, so it turns into -1 here, the same value
    // a failed socket() has on POSIX.
    m_socket = static_cast<long long>(made);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection does not throw; it leaves m_socket at -1, as if no socket had been
    // made.
    if (m_socket != -1 && ::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(made);
        m_socket = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_socket != -1)
        close_socket(socket_of(m_socket));
}

// One call may accept only part of the bytes, so the loop sends the rest. After false, some of
// them may already have gone out.
bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto count = ::send(socket_of(m_socket), bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Returns everything received since the connection was opened, not only the new bytes. Text that
// arrived during an earlier call therefore counts as found at once. An empty text never counts as
// found, so the wait then lasts until the connection closes or the limit passes.
const std::string& RawConnection::receive_until(std::string_view text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_closed && (text.empty() || m_received.find(text) == std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        PollEntry ready{socket_of(m_socket), POLLIN, 0};
        if (left.count() <= 0 || poll_sockets(&ready, static_cast<int>(left.count())) <= 0)
            break;
        char chunk[65536];
        auto count = ::recv(socket_of(m_socket), chunk, sizeof chunk, 0);
        // Zero means the other side closed and a negative count means an error; either way nothing
        // more is read.
        if (count <= 0)
            m_closed = true;
        else
            m_received.append(chunk, static_cast<std::size_t>(count));
    }
    return m_received;
}

const std::string& RawConnection::receive_all(std::chrono::milliseconds limit)
{
    return receive_until("", limit);
}

int status_of(std::string_view http_text)
{
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11, hence the minimum of 12 characters.
    if (!http_text.starts_with("HTTP/1.") || http_text.size() < 12)
        return 0;
    return std::atoi(std::string(http_text.substr(9, 3)).c_str());
}

EventStream::EventStream(const std::string& base_url)
{
    auto colon = base_url.rfind(':');
    std::string port = colon == std::string::npos ? "" : base_url.substr(colon + 1);
    m_connection = std::make_unique<RawConnection>(std::atoi(port.c_str()));
    if (!m_connection->connected() ||
        !m_connection->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"))
        throw std::runtime_error("the event stream did not open");
    m_reader = std::thread([this] {
        std::string raw;
        std::size_t taken = 0;  // of what the connection has received
        // Short turns, so that the destructor's request to stop is seen soon.
        while (!m_stopping) {
            const std::string& received = m_connection->receive_all(50ms);
            // The connection keeps all it ever received, so only the part after taken is new: with
            // 300 bytes taken and 420 received, 120 are appended.
            raw.append(received, taken);
            taken = received.size();
            // Decoding comes first so that bytes which arrived together with the close are still
            // used.
            if (!decode(raw) || m_connection->closed())
                break;
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    });
    // Waits for the server's ": connected" comment, not just for the socket, so a test that has
    // its EventStream knows the server has begun the stream.
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, 10s, [this] { return m_connected || m_ended; }) || !m_connected) {
        // The reader takes m_mutex on its way out, so joining it with the lock held would
        // deadlock. The join has to happen here because a throwing constructor does not run the
        // destructor, and destroying a joinable std::thread ends the program.
        lock.unlock();
        m_stopping = true;
        m_reader.join();
        throw std::runtime_error("the event stream did not open");
    }
}

EventStream::~EventStream()
{
    // The reader sees this after its current turn of up to 50 ms. The join must finish before the
    // members it uses are destroyed.
    m_stopping = true;
    m_reader.join();
}

// Takes complete pieces off the front of raw and leaves an unfinished one for the next call. True
// means more bytes are wanted; false means the stream is over or the answer was not a 200.
bool EventStream::decode(std::string& raw)
{
    if (!m_head_read) {
        std::size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos)
            return true;
        if (status_of(raw) != 200)
            return false;
        raw.erase(0, end + 4);
        m_head_read = true;
    }
    // Chunks: the size in hexadecimal on a line, the bytes, a line end; a size of 0 ends.
    for (;;) {
        std::size_t line_end = raw.find("\r\n");
        if (line_end == std::string::npos)
            return true;
        std::size_t size = std::strtoul(raw.substr(0, line_end).c_str(), nullptr, 16);
        if (size == 0)
            return false;
        // Waits for the whole chunk with its line end: "5\r\nhello\r\n" has line_end 1 and needs 1
        // + 2 + 5 + 2 = 10 bytes.
        if (raw.size() < line_end + 2 + size + 2)
            return true;
        receive(raw.data() + line_end + 2, size);
        raw.erase(0, line_end + 2 + size + 2);
    }
}

void EventStream::receive(const char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    m_pending.append(data, size);
    // Chunks need not match events: one may hold several, or half of one. A frame is complete at
    // its blank line, and the rest stays in m_pending for the next chunk.
    for (std::size_t end; (end = m_pending.find("\n\n")) != std::string::npos;) {
        std::string frame = m_pending.substr(0, end);
        m_pending.erase(0, end + 2);
        if (frame == ": connected")
            m_connected = true;
        // Frames that begin with a colon are comments and produce no event.
        if (frame.starts_with(":"))
            continue;
        Event event;
        for (std::size_t start = 0; start <= frame.size();) {
            std::size_t line_end = frame.find('\n', start);
            std::string line =
                frame.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            if (line.starts_with("event: "))
                event.name = line.substr(7);
            else if (line.starts_with("data: "))
                event.data = line.substr(6);
            if (line_end == std::string::npos)
                break;
            start = line_end + 1;
        }
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

// Events are never removed, so count is the total since the stream opened, and the copy returned
// holds all of them. It can have fewer than count when the limit passes or the stream ends first.
std::vector<Event> EventStream::wait_for(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count || m_ended; });
    return m_events;
}

// False means that the stream was still open when the limit passed.
bool EventStream::wait_for_end(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_ended; });
}

}  // namespace velk::testing
