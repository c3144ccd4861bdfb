// HttpConnection over a socket pair: what a client sends, in the pieces it sends it, and
// how the wait for a request's head ends.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>
#include <vector>

#include "app/http_connection.h"

namespace velk {
namespace {

#ifdef _WIN32
constexpr int kNoSignal = 0;
constexpr int kStopSending = SD_SEND;

// Windows has no socketpair: two ends of one loopback connection stand in for it.
bool make_socket_pair(socket_t (&sockets)[2])
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return false;
    socket_t listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool made = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    sockets[1] = made ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    made = made && ::connect(sockets[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    sockets[0] = made ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    return made && sockets[0] != INVALID_SOCKET;
}

void close_socket(socket_t socket)
{
    ::closesocket(socket);
}

ssize_t send_text(socket_t socket, const std::string& text, int flags)
{
    return ::send(socket, text.data(), static_cast<int>(text.size()), flags);
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kStopSending = SHUT_WR;

bool make_socket_pair(socket_t (&sockets)[2])
{
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0;
}

void close_socket(socket_t socket)
{
    ::close(socket);
}

ssize_t send_text(socket_t socket, const std::string& text, int flags)
{
    return ::send(socket, text.data(), text.size(), flags);
}
#endif

using namespace std::chrono_literals;
using Head = app::HttpConnection::Head;

constexpr app::HttpConnectionLimits kLimits{
    .request_deadline = 300ms,
    .max_head_bytes = 64,
    .write_timeout = 300ms,
};

// A head of exactly `size` bytes.
std::string head_of_size(std::size_t size)
{
    std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HttpConnection, TheWaitForAHeadEndsAsTheClientSends)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // sent 20 ms apart
        bool close_after;
        Head expected;
    };
    const std::vector<Case> cases = {
        {"a head of exactly the cap", {head_of_size(64)}, false, Head::complete},
        {"the blank line split over two pieces", {"GET / HTTP/1.1\r\nHost: x\r\n\r", "\n"}, false, Head::complete},
        {"a byte at a time", {"G", "E", "T", " ", "/", "\r\n", "\r", "\n"}, false, Head::complete},
        {"one byte over the cap", {head_of_size(65)}, false, Head::too_large},
        {"a head that stops", {"GET / HTTP/1.1\r\nHo"}, false, Head::timed_out},
        {"nothing at all", {}, false, Head::timed_out},
        {"a client that leaves in the middle", {"GET / HTTP/1.1\r\n"}, true, Head::closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        socket_t sockets[2];
        ASSERT_TRUE(make_socket_pair(sockets));
        std::thread client([&] {
            for (const std::string& piece : c.pieces) {
                ASSERT_EQ(send_text(sockets[1], piece, kNoSignal), static_cast<ssize_t>(piece.size()));
                std::this_thread::sleep_for(20ms);
            }
            if (c.close_after)
                ::shutdown(sockets[1], kStopSending);
        });
        app::HttpConnection connection(sockets[0], kLimits);
        EXPECT_EQ(connection.wait_for_head(), c.expected);
        client.join();
        close_socket(sockets[0]);
        close_socket(sockets[1]);
    }
}

// Requests sent back to back: what the library reads of one request (its head and body)
// never takes bytes of the next, whose head is then found without more input.
TEST(HttpConnection, PipelinedRequestsAreReadOneAfterTheOther)
{
    socket_t sockets[2];
    ASSERT_TRUE(make_socket_pair(sockets));
    const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    const std::string second = "GET /b HTTP/1.1\r\n\r\n";
    const std::string both = first + second;
    ASSERT_EQ(send_text(sockets[1], both, 0), static_cast<ssize_t>(both.size()));

    app::HttpConnection connection(sockets[0], kLimits);
    ASSERT_EQ(connection.wait_for_head(), Head::complete);
    std::string read(first.size(), '\0');
    for (std::size_t done = 0; done < read.size();) {
        ssize_t count = connection.read(read.data() + done, read.size() - done);
        ASSERT_GT(count, 0);
        done += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(read, first);
    ASSERT_EQ(connection.wait_for_head(), Head::complete);
    char byte = 0;
    EXPECT_EQ(connection.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'G');
    close_socket(sockets[0]);
    close_socket(sockets[1]);
}

}  // namespace
}  // namespace velk
