// HarnessProcess: the velk-harness executable started for one test, with the Wine prefix
// and the settings folder of the test's environment (WINEPREFIX, XDG_CONFIG_HOME; on
// Windows the environment as it is, the program started with CreateProcessW), and an HTTP
// client for its protocol. EventStream: one open GET /events, collecting frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace velk::testing {

struct HttpAnswer {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    std::string content_type;
    bool operator==(const HttpAnswer&) const = default;
};

// Shown in failed expectations as "<status> <content type> <body>".
void PrintTo(const HttpAnswer& answer, std::ostream* out);

// Where the harness's standard output goes.
enum class StandardOutput {
    file,  // harness.stdout in the output folder
    unread_pipe,  // a pipe read only up to the base address, then never again
};

class HarnessProcess {
public:
    // Starts the harness with these arguments in the current environment; standard error
    // goes to a file in output_folder. Waits until it has printed its base address, or has
    // ended.
    HarnessProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output_folder,
                   StandardOutput output = StandardOutput::file);
    ~HarnessProcess();  // kills the process when it still runs
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // Empty when the process ended before printing its address.
    const std::string& base_url() const { return m_base_url; }
    // The port of base_url(); 0 without one.
    int port() const;
    // With an unread pipe: what was read from it so far.
    std::string standard_output() const;
    // With an unread pipe: reads it after all, for up to `limit`, and answers what came.
    std::string read_piped_output(std::chrono::milliseconds limit);
    std::string standard_error() const;

    HttpAnswer post(const std::string& path, const std::string& body);
    HttpAnswer get(const std::string& path);
    // POST /invoke/<command>.
    HttpAnswer invoke(const std::string& command, const std::string& arguments = "{}");

    // The exit code once the process has ended within the time; nullopt otherwise.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
#ifdef _WIN32
    void* m_process = nullptr;  // HANDLE
    void* m_job = nullptr;  // HANDLE: the job the harness runs in
    void* m_pipe = nullptr;  // HANDLE: the read end of an unread standard output
#else
    pid_t m_pid = -1;
    int m_pipe = -1;  // the read end of an unread standard output
#endif
    // Appends what the unread pipe holds now, without waiting.
    void drain_pipe();
    // Until the harness has printed its base address, or has ended; 20 s at most.
    void wait_for_base_url();
    bool m_piped = false;
    std::string m_piped_output;
    std::optional<int> m_exit_code;
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
    std::string m_base_url;
};

// One plain TCP connection to 127.0.0.1, for requests no HTTP client library would send.
class RawConnection {
public:
    // Connected, or not (connected() false) when the port refuses.
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_socket != -1; }
    // Sends all of bytes; false when the connection no longer takes them.
    bool send(std::string_view bytes);
    // Everything received so far, once it contains `text` (never, when empty), the peer has
    // closed or the time is up.
    const std::string& receive_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Everything received until the peer closed (or the time is up).
    const std::string& receive_all(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once a receive has seen the peer close the connection (or reset it).
    bool closed() const { return m_closed; }

private:
    long long m_socket = -1;  // a descriptor, or a Windows SOCKET
    std::string m_received;
    bool m_closed = false;
};

// The status code of the first answer in raw HTTP text; 0 when there is none.
int status_of(std::string_view http_text);

struct Event {
    std::string name;
    std::string data;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out);

// Read over a RawConnection polled in short turns: the reader notices its own end within one
// turn. (An HTTP client library's stop() only shuts the socket down, which under Wine wakes
// no read blocked on it; the reader then waited for the harness's next keep-alive comment.)
class EventStream {
public:
    // Opens GET /events and waits until the harness has confirmed the subscription.
    explicit EventStream(const std::string& base_url);
    ~EventStream();  // closes the connection
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The events received so far, once at least `count` arrived or the time is up.
    std::vector<Event> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once the harness has ended the stream, within the time.
    bool wait_for_end(std::chrono::milliseconds limit);

private:
    // Takes the answer's head and the chunks of its body out of `raw` as they are complete;
    // false once the stream has ended (a last chunk, or an answer other than 200).
    bool decode(std::string& raw);
    void receive(const char* data, std::size_t size);

    std::unique_ptr<RawConnection> m_connection;
    std::atomic<bool> m_stopping = false;
    bool m_head_read = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_pending;
    std::vector<Event> m_events;
    bool m_connected = false;
    bool m_ended = false;
    std::thread m_reader;
};

}  // namespace velk::testing
