// HarnessProcess: the velk-harness executable started for one test, with the Wine prefix
// and the settings folder of the test's environment (WINEPREFIX, XDG_CONFIG_HOME), and an
// HTTP client for its protocol. EventStream: one open GET /events, collecting frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace httplib {
class Client;
}

namespace velk::testing {

struct HttpAnswer {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    std::string content_type;
    bool operator==(const HttpAnswer&) const = default;
};

// Shown in failed expectations as "<status> <content type> <body>".
void PrintTo(const HttpAnswer& answer, std::ostream* out);

class HarnessProcess {
public:
    // Starts the harness with these arguments in the current environment; output goes to
    // files in output_folder. Waits until it has printed its base address, or has ended.
    HarnessProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output_folder);
    ~HarnessProcess();  // kills the process when it still runs
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // Empty when the process ended before printing its address.
    const std::string& base_url() const { return m_base_url; }
    std::string standard_output() const;
    std::string standard_error() const;

    HttpAnswer post(const std::string& path, const std::string& body);
    HttpAnswer get(const std::string& path);
    // POST /invoke/<command>.
    HttpAnswer invoke(const std::string& command, const std::string& arguments = "{}");

    // The exit code once the process has ended within the time; nullopt otherwise.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit_code;
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
    std::string m_base_url;
};

struct Event {
    std::string name;
    std::string data;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out);

class EventStream {
public:
    // Opens GET /events and waits until the harness has confirmed the subscription.
    explicit EventStream(const std::string& base_url);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The events received so far, once at least `count` arrived or the time is up.
    std::vector<Event> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once the harness has ended the stream, within the time.
    bool wait_for_end(std::chrono::milliseconds limit);

private:
    void receive(const char* data, std::size_t size);

    std::unique_ptr<httplib::Client> m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_pending;
    std::vector<Event> m_events;
    bool m_connected = false;
    bool m_ended = false;
    std::thread m_reader;
};

}  // namespace velk::testing
