// HttpConnection: one accepted connection of the harness, as cpp-httplib reads and writes
// it. The library limits each read to a few seconds but neither the time a whole request may
// take nor the size of its head, so a client trickling bytes holds a connection thread for
// ever and one sending header lines without end grows the process without bound. Before
// the library sees a request, wait_for_head() has the whole head (request line and header
// lines up to the blank line) in hand, within a deadline and a size cap; reads of the
// request's body keep to the same deadline.
//
// Belongs to the thread that serves the connection. Does not own the socket; on Windows it
// turns the socket non-blocking, which it stays until closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace velk::app {

struct HttpConnectionLimits {
    // From the start of a request (the accept, or the end of the previous answer on a
    // connection kept alive) to its last byte read.
    std::chrono::milliseconds request_deadline;
    // The most a head may take, its blank line included.
    std::size_t max_head_bytes;
    // The longest a write may wait for the client to take bytes.
    std::chrono::milliseconds write_timeout;
};

class HttpConnection final : public httplib::Stream {
public:
    enum class Head {
        complete,  // a whole head is buffered; the library may read the request
        too_large,  // max_head_bytes arrived without the end of the head
        timed_out,  // the deadline passed first
        closed,  // the client closed the connection (or it failed) first
    };

    HttpConnection(socket_t socket, HttpConnectionLimits limits);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Starts the next request's deadline and reads until a whole head is buffered. Bytes
    // already received after the previous request (a pipelined one) count.
    Head wait_for_head();

    // Answers 431 with a short text, stops sending and discards what the client still sends
    // for a moment, so that the answer is read before the connection is closed.
    void refuse_oversized_head();

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* buffer, size_t size) override;
    ssize_t write(const char* bytes, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_socket; }

private:
    // Receives up to `most` bytes into the buffer before the deadline: the count, 0 when the
    // client closed, -1 on a failure or when the time is up.
    ssize_t receive(std::size_t most);

    socket_t m_socket;
    HttpConnectionLimits m_limits;
    std::string m_received;  // bytes received and not yet read by the library
    std::size_t m_read = 0;  // how many of them the library has read
    std::chrono::steady_clock::time_point m_deadline;
};

// Stops both directions of a connection, then closes its socket.
void shutdown_and_close(socket_t socket);

}  // namespace velk::app
