#include "app/http_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velk::app {
namespace {

using Clock = std::chrono::steady_clock;

// The few socket calls whose form differs between Winsock and POSIX.
#ifdef _WIN32
using PollEntry = WSAPOLLFD;
constexpr int kInterrupted = WSAEINTR;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
constexpr int kStopSending = SD_SEND;
constexpr int kStopBoth = SD_BOTH;

int poll_one(PollEntry& entry, int timeout_ms)
{
    return ::WSAPoll(&entry, 1, timeout_ms);
}
int last_socket_error()
{
    return ::WSAGetLastError();
}
ssize_t receive_bytes(socket_t socket, char* buffer, std::size_t size)
{
    return ::recv(socket, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), 0);
}
// The socket is non-blocking (see the constructor); Winsock raises no signal.
ssize_t send_bytes(socket_t socket, const char* bytes, std::size_t size)
{
    return ::send(socket, bytes, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), 0);
}
#else
using PollEntry = pollfd;
constexpr int kInterrupted = EINTR;
constexpr int kWouldBlock = EWOULDBLOCK;
constexpr int kStopSending = SHUT_WR;
constexpr int kStopBoth = SHUT_RDWR;

int poll_one(PollEntry& entry, int timeout_ms)
{
    return ::poll(&entry, 1, timeout_ms);
}
int last_socket_error()
{
    return errno;
}
ssize_t receive_bytes(socket_t socket, char* buffer, std::size_t size)
{
    return ::recv(socket, buffer, size, 0);
}
// Never blocking, and a closed peer raises no SIGPIPE.
ssize_t send_bytes(socket_t socket, const char* bytes, std::size_t size)
{
    return ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}
#endif

// What one receive asks for while the library reads a body; a head is received only up to
// the cap.
constexpr std::size_t kReceiveChunk = 16384;

// How long a refused connection is still read (and what arrives thrown away) after its
// answer, so that closing with unread bytes does not reset the connection before the client
// has read the answer.
constexpr auto kDiscardAfterRefusal = std::chrono::seconds(1);

constexpr std::string_view kEndOfHead = "\r\n\r\n";

// Waits until the socket is ready for `events` (or has failed or been closed, which the
// next call reports); false when `until` passed first.
bool wait_until(socket_t socket, short events, Clock::time_point until)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return false;
        PollEntry ready{socket, events, 0};
        int count = poll_one(ready, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
        if (count > 0)
            return true;
        if (count < 0 && last_socket_error() != kInterrupted)
            return false;
    }
}

void address_text(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

HttpConnection::HttpConnection(socket_t socket, HttpConnectionLimits limits)
    : m_socket(socket)
    , m_limits(limits)
    , m_deadline(Clock::now() + limits.request_deadline)
{
#ifdef _WIN32
    // Winsock has no per-call "don't wait": a send larger than the room left would block
    // past the write timeout.
    u_long non_blocking = 1;
    ::ioctlsocket(m_socket, FIONBIO, &non_blocking);
#endif
}

HttpConnection::Head HttpConnection::wait_for_head()
{
    m_deadline = Clock::now() + m_limits.request_deadline;
    m_received.erase(0, m_read);
    m_read = 0;
    std::size_t searched = 0;
    for (;;) {
        std::size_t end = m_received.find(kEndOfHead, searched);
        if (end != std::string::npos && end + kEndOfHead.size() <= m_limits.max_head_bytes)
            return Head::complete;
        if (m_received.size() >= m_limits.max_head_bytes)
            return Head::too_large;
        // The end may straddle what is there and what comes next.
        searched = m_received.size() - std::min(m_received.size(), kEndOfHead.size() - 1);
        ssize_t count = receive(m_limits.max_head_bytes - m_received.size());
        if (count == 0)
            return Head::closed;
        if (count < 0)
            return Clock::now() >= m_deadline ? Head::timed_out : Head::closed;
    }
}

void HttpConnection::refuse_oversized_head()
{
    static constexpr std::string_view kReason = "the request head is too large";
    std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: " +
                         std::to_string(kReason.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kReason);
    for (std::size_t sent = 0; sent < answer.size();) {
        ssize_t count = write(answer.data() + sent, answer.size() - sent);
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
    ::shutdown(m_socket, kStopSending);
    auto until = Clock::now() + kDiscardAfterRefusal;
    char discarded[kReceiveChunk];
    while (wait_until(m_socket, POLLIN, until)) {
        ssize_t count = receive_bytes(m_socket, discarded, sizeof discarded);
        if (count == 0 || (count < 0 && last_socket_error() != kInterrupted && last_socket_error() != kWouldBlock))
            return;
    }
}

bool HttpConnection::is_readable() const
{
    return m_read < m_received.size() || wait_until(m_socket, POLLIN, m_deadline);
}

bool HttpConnection::is_writable() const
{
    return wait_until(m_socket, POLLOUT, Clock::now() + m_limits.write_timeout);
}

ssize_t HttpConnection::read(char* buffer, size_t size)
{
    if (m_read == m_received.size()) {
        m_received.clear();
        m_read = 0;
        ssize_t count = receive(kReceiveChunk);
        if (count <= 0)
            return count;
    }
    std::size_t count = std::min(size, m_received.size() - m_read);
    std::memcpy(buffer, m_received.data() + m_read, count);
    m_read += count;
    return static_cast<ssize_t>(count);
}

ssize_t HttpConnection::write(const char* bytes, size_t size)
{
    // Never blocking in send: a client that stops reading must not hold the thread past
    // the write timeout, and a closed one must not raise SIGPIPE.
    auto until = Clock::now() + m_limits.write_timeout;
    for (;;) {
        ssize_t count = send_bytes(m_socket, bytes, size);
        if (count >= 0)
            return count;
        int error = last_socket_error();
        if (error == kInterrupted)
            continue;
        if (error != kWouldBlock || !wait_until(m_socket, POLLOUT, until))
            return -1;
    }
}

void HttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        address_text(address, ip, port);
}

void HttpConnection::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        address_text(address, ip, port);
}

ssize_t HttpConnection::receive(std::size_t most)
{
    if (!wait_until(m_socket, POLLIN, m_deadline))
        return -1;
    std::size_t before = m_received.size();
    m_received.resize(before + most);
    ssize_t count;
    do
        count = receive_bytes(m_socket, m_received.data() + before, most);
    while (count < 0 && last_socket_error() == kInterrupted);
    m_received.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    return count;
}

void shutdown_and_close(socket_t socket)
{
    ::shutdown(socket, kStopBoth);
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

}  // namespace velk::app
