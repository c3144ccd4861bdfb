/*
 * Starts the harness executable as a child process and talks to it at three levels: whole HTTP
 * calls, raw TCP bytes and a live event stream. The constructor of HarnessProcess searches the
 * child's output for the base address, on which port() and the HTTP calls are built; RawConnection
 * and EventStream get the port or address from their callers. EventStream shares its state between
 * a reader thread, which cuts the stream into events, and the test's thread, which waits on a
 * condition variable under the same mutex. The waiting calls take a time limit and hand back what
 * they have when it runs out.
 */
#include "harness_process.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "test_support.h"

extern char** environ;

namespace velk::testing {
namespace {

using namespace std::chrono_literals;

// Each request gets a client of its own, so calls made from several threads share no connection. A
// harness that stays silent for 30 seconds makes the call fail, which answer_of() turns into
// status 0.
std::unique_ptr<httplib::Client> client_for(const std::string& base_url)
{
    auto client = std::make_unique<httplib::Client>(base_url);
    client->set_read_timeout(30, 0);
    client->set_connection_timeout(5, 0);
    return client;
}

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

HarnessProcess::HarnessProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output_folder,
                               StandardOutput output)
    : m_stdout(output_folder / "harness.stdout")
    , m_stderr(output_folder / "harness.stderr")
{
    std::filesystem::create_directories(output_folder);
    std::vector<std::string> argv_text = {VELK_HARNESS_PATH};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // These pointers lead into argv_text, which must neither change nor go away before
    // posix_spawn() has returned. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Files rather than pipes: the console log goes to standard output too, and a pipe
    // nobody drains would stall the harness.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (output == StandardOutput::unread_pipe) {
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        // The smallest buffer the kernel allows, so that a little output fills it.
        ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
        // Both pipe ends close on exec, but the duplicate on descriptor 1 does not, so the child
        // inherits the pipe just as its standard output.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        m_pipe = pipe_ends[0];
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy by now. With this one left open, a read would never see the end
    // of the pipe after the child's exit.
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    if (failed != 0)
        throw std::runtime_error("cannot start the harness");
    // Lets the draining loop below stop when the pipe is empty; a blocking read would wait there
    // for more output.
    if (m_pipe >= 0)
        ::fcntl(m_pipe, F_SETFL, O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_pipe >= 0) {
            char chunk[4096];
            for (ssize_t count; (count = ::read(m_pipe, chunk, sizeof chunk)) > 0;)
                m_piped_output.append(chunk, static_cast<std::size_t>(count));
        }
        std::string printed = standard_output();
        // Log lines may come before the address, so each complete line is looked at. The whole
        // output is scanned again on every round.
        for (std::size_t start = 0; start < printed.size();) {
            std::size_t end = printed.find('\n', start);
            if (end == std::string::npos)
                break;  // a line still being written
            if (printed.compare(start, 4, "http") == 0) {
                m_base_url = printed.substr(start, end - start);
                return;
            }
            start = end + 1;
        }
        // Serves as the pause between two looks at the output, and notices a child that ended
        // without printing an address.
        if (wait_for_exit(20ms))
            return;
    }
}

HarnessProcess::~HarnessProcess()
{
    // A stored exit code means the child has been reaped already; its id may belong to another
    // process by now and must not be signalled.
    if (!m_exit_code) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_pipe >= 0)
        ::close(m_pipe);
}

int HarnessProcess::port() const
{
    auto colon = m_base_url.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(m_base_url.c_str() + colon + 1);
}

std::string HarnessProcess::read_piped_output(std::chrono::milliseconds limit)
{
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pipe >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{m_pipe, POLLIN, 0};
        // Waits in slices of 50 ms, so that a quiet pipe still lets the loop check its deadline.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        char chunk[65536];
        ssize_t count = ::read(m_pipe, chunk, sizeof chunk);
        if (count <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    // Keeps standard_output() complete, since bytes taken from the pipe cannot be read a second
    // time.
    m_piped_output += received;
    return received;
}

std::string HarnessProcess::standard_output() const
{
    return m_pipe >= 0 ? m_piped_output : read_file(m_stdout);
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

HttpAnswer HarnessProcess::invoke(const std::string& command, const std::string& arguments)
{
    return post("/invoke/" + command, arguments);
}

std::optional<int> HarnessProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_exit_code) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // A child ended by a signal gets 128 plus the signal's number, so SIGKILL (9) gives
            // 137. Once stored, the code answers later calls without another waitpid(), which
            // would find no child.
            m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(5ms);
    }
    return m_exit_code;
}

RawConnection::RawConnection(int port)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket >= 0 && ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error, where SIGPIPE would end
        // the test program. The call may take only part of the bytes, hence the loop.
        ssize_t count = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

const std::string& RawConnection::receive_until(std::string_view text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // m_received is never cleared, so text that arrived during an earlier call is found without
    // waiting.
    while (!m_closed && (text.empty() || m_received.find(text) == std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{m_socket, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char chunk[65536];
        ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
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
    // In "HTTP/1.1 200 OK" the code takes the three characters from offset 9, so 12 characters are
    // the least that can hold it.
    if (!http_text.starts_with("HTTP/1.") || http_text.size() < 12)
        return 0;
    return std::atoi(std::string(http_text.substr(9, 3)).c_str());
}

EventStream::EventStream(const std::string& base_url)
    : m_client(client_for(base_url))
{
    m_client->set_read_timeout(60, 0);
    // Get() blocks for as long as the stream lives. Whatever ends it, m_ended is set afterwards,
    // so nobody waits for events that can no longer come.
    m_reader = std::thread([this] {
        m_client->Get("/events", [this](const char* data, std::size_t size) {
            receive(data, size);
            return true;
        });
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, 10s, [this] { return m_connected || m_ended; }) || !m_connected)
        throw std::runtime_error("the event stream did not open");
}

EventStream::~EventStream()
{
    // Makes the blocked Get() return; join() alone would wait for as long as the stream stays
    // open.
    m_client->stop();
    m_reader.join();
}

void EventStream::receive(const char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    m_pending.append(data, size);
    // A chunk may end in the middle of a frame. Whatever has no closing blank line yet stays in
    // m_pending for the next call.
    for (std::size_t end; (end = m_pending.find("\n\n")) != std::string::npos;) {
        std::string frame = m_pending.substr(0, end);
        m_pending.erase(0, end + 2);
        if (frame == ": connected")
            m_connected = true;
        // Lines with a leading colon are comments in an event stream, so the confirmation sets its
        // flag but never counts as an event.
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

std::vector<Event> EventStream::wait_for(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The end of the stream also stops the wait, so the result may hold fewer events than asked
    // for, or more.
    m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count || m_ended; });
    return m_events;
}

bool EventStream::wait_for_end(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_ended; });
}

}  // namespace velk::testing
