#include "platform/wine/win32_helper.h"
#include "platform/wine/win32_helper_testing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/notices.h"
#include "platform/win32/helper_protocol.h"
#include "platform/wine/child_spawn.h"
#include "platform/wine/wine_environment.h"
#include "platform/wine/wine_runtime.h"

namespace velk::platform::win32_helper {
namespace {

namespace fs = std::filesystem;
namespace protocol = helper_protocol;

// A first start in a new prefix may take Wine a long while (it updates the prefix).
constexpr auto kGreetingTimeout = std::chrono::seconds(180);
// The other answers come at once from a helper that works; one that misses its deadline is
// stuck (a stopped helper, a wedged wineserver) and is replaced. A key read has the hive
// files to fall back on, so it waits least. The wait for an installer's end has none.
constexpr auto kKeyReadTimeout = std::chrono::seconds(5);
constexpr auto kStartTimeout = std::chrono::seconds(60);

// The answers of the helper, by request number, shared by the client and its reader thread
// (which outlives a client that is destroyed while the helper still writes).
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::deque<std::vector<std::string>>> by_request;
    bool ended = false;

    // The next answer line of request, split into fields after the number; nullopt when the
    // helper ended (or the deadline passed) first.
    std::optional<std::vector<std::string>> next(std::uint64_t request,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline = {})
    {
        std::unique_lock lock(mutex);
        auto ready = [&] { return ended || !by_request[request].empty(); };
        if (deadline)
            changed.wait_until(lock, *deadline, ready);
        else
            changed.wait(lock, ready);
        auto& queue = by_request[request];
        if (queue.empty())
            return std::nullopt;
        auto fields = std::move(queue.front());
        queue.pop_front();
        return fields;
    }

    void forget(std::uint64_t request)
    {
        std::lock_guard lock(mutex);
        by_request.erase(request);
    }
};

void read_answers(int fd, pid_t pid, std::shared_ptr<Answers> answers)
{
    protocol::LineReader lines;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        lines.append(std::string_view(buffer, static_cast<size_t>(count)));
        while (auto line = lines.next_line()) {
            auto fields = protocol::split_fields(*line);
            if (fields.empty())
                continue;
            auto request = protocol::parse_u32(fields[0]);
            if (!request)
                continue;
            std::vector<std::string> rest(fields.begin() + 1, fields.end());
            std::lock_guard lock(answers->mutex);
            answers->by_request[*request].push_back(std::move(rest));
            answers->changed.notify_all();
        }
    }
    ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    std::lock_guard lock(answers->mutex);
    answers->ended = true;
    answers->changed.notify_all();
}

// "<message> (os error <code>)" from an "error <code> <message>" answer.
Error error_from(const std::vector<std::string>& fields)
{
    std::string message = fields.size() > 2 ? protocol::decode_text(fields[2]).value_or(fields[2]) : "";
    std::string code = fields.size() > 1 ? fields[1] : "?";
    return Error(fmt::format("{} (os error {})", message, code));
}

const Error& helper_ended()
{
    static const Error error("The Windows helper has ended.");
    return error;
}

// When a helper last missed a deadline, by prefix: a new helper would likely wait on the
// same stuck wineserver, so registry reads keep to the hive files for a while.
std::mutex g_late_mutex;
std::map<fs::path, std::chrono::steady_clock::time_point> g_late_at;
constexpr auto kLateMemory = std::chrono::seconds(60);

const Error& helper_late()
{
    static const Error error("The Windows helper did not answer in time.");
    return error;
}

std::chrono::steady_clock::time_point after(std::chrono::seconds timeout)
{
    return std::chrono::steady_clock::now() + timeout;
}

class PipeClient;

class HelperRun final : public Run {
public:
    HelperRun(std::shared_ptr<Answers> answers, std::uint64_t request, std::uint32_t id)
        : m_answers(std::move(answers))
        , m_request(request)
        , m_id(id)
    {
    }
    ~HelperRun() override { m_answers->forget(m_request); }

    std::uint32_t id() const override { return m_id; }

    Result<std::uint32_t> wait() override
    {
        auto fields = m_answers->next(m_request);
        if (!fields)
            return helper_ended();
        if (fields->size() == 2 && (*fields)[0] == "exited") {
            if (auto code = protocol::parse_u32((*fields)[1]))
                return *code;
        }
        return Error("The Windows helper answered a run with something else.");
    }

private:
    std::shared_ptr<Answers> m_answers;
    std::uint64_t m_request;
    std::uint32_t m_id;
};

class PipeClient final : public Client {
public:
    PipeClient(fs::path prefix_root, int input, std::shared_ptr<Answers> answers)
        : m_prefix_root(std::move(prefix_root))
        , m_input(input)
        , m_answers(std::move(answers))
    {
    }

    ~PipeClient() override
    {
        // The end of its input is the helper's "quit"; the reader thread reaps it.
        std::lock_guard lock(m_write_mutex);
        ::close(m_input);
    }

    const fs::path& prefix_root() const override { return m_prefix_root; }

    bool alive() const override
    {
        if (m_late.load())
            return false;
        std::lock_guard lock(m_answers->mutex);
        return !m_answers->ended;
    }

    // Sends "<n> <request>" and answers n.
    Result<std::uint64_t> send(const std::string& request)
    {
        std::lock_guard lock(m_write_mutex);
        std::uint64_t number = ++m_last_request;
        std::string line = std::to_string(number) + " " + request + "\n";
        std::string_view left = line;
        while (!left.empty()) {
            ssize_t count = ::write(m_input, left.data(), left.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return helper_ended();
            left.remove_prefix(static_cast<size_t>(count));
        }
        return number;
    }

    // The answer to request by deadline. A helper that misses it no longer counts as alive,
    // so the next request of the process starts a new one; this one is left to end when its
    // last user lets go (a program it runs is still waited for through it).
    Result<std::vector<std::string>> ask(const std::string& request, std::chrono::steady_clock::time_point deadline)
    {
        auto number = TRY(send(request));
        auto fields = m_answers->next(number, deadline);
        m_answers->forget(number);
        if (!fields)
            return late_or_ended();
        return fields.value();
    }

    Error late_or_ended()
    {
        if (!alive())
            return helper_ended();
        m_late = true;
        std::lock_guard lock(g_late_mutex);
        g_late_at[m_prefix_root] = std::chrono::steady_clock::now();
        return helper_late();
    }

    Result<void> greet()
    {
        auto fields = TRY(ask("hello", after(kGreetingTimeout)));
        if (fields.size() != 2 || fields[0] != "ok" || fields[1] != std::to_string(protocol::kVersion))
            return Error("The Windows helper did not answer.");
        return {};
    }

    Result<KeyRead> read_key(const std::string& root, const std::string& path) override
    {
        auto fields = TRY(ask(fmt::format("key {} {}", root, protocol::encode_text(path)), after(kKeyReadTimeout)));
        KeyRead read;
        if (fields.size() >= 2 && fields[0] == "error") {
            read.code = protocol::parse_u32(fields[1]).value_or(2);
            return read;
        }
        auto count = fields.size() >= 2 && fields[0] == "ok" ? protocol::parse_u32(fields[1]) : std::nullopt;
        if (!count || fields.size() != 2 + 3 * static_cast<size_t>(*count))
            return Error("The Windows helper answered a key read with something else.");
        for (size_t i = 2; i < fields.size(); i += 3) {
            auto name = protocol::decode_text(fields[i]);
            auto type = protocol::parse_u32(fields[i + 1]);
            auto data = protocol::decode_bytes(fields[i + 2]);
            if (!name || !type || !data)
                return Error("The Windows helper answered a key read with something else.");
            read.values.push_back({std::move(*name), *type, std::move(*data)});
        }
        return read;
    }

    Result<std::unique_ptr<Run>> run(const std::string& program, const std::string& command_line) override
    {
        auto number =
            TRY(send(fmt::format("run {} {}", protocol::encode_text(program), protocol::encode_text(command_line))));
        auto fields = m_answers->next(number, after(kStartTimeout));
        if (!fields) {
            m_answers->forget(number);
            return late_or_ended();
        }
        if (fields->size() == 2 && (*fields)[0] == "started") {
            if (auto id = protocol::parse_u32((*fields)[1]))
                return std::unique_ptr<Run>(std::make_unique<HelperRun>(m_answers, number, *id));
        }
        m_answers->forget(number);
        return error_from(*fields);
    }

    Result<void> end(std::uint32_t process_id) override
    {
        // ERROR_NOT_FOUND: the program has ended and left the helper's table already.
        constexpr std::string_view kNotFound = "1168";
        auto fields = TRY(ask(fmt::format("end {}", process_id), after(kStartTimeout)));
        if (fields.size() == 1 && fields[0] == "ok")
            return {};
        if (fields.size() >= 2 && fields[0] == "error" && fields[1] == kNotFound)
            return {};
        return error_from(fields);
    }

    Result<std::uint32_t> detach(const std::string& program, const std::string& command_line) override
    {
        auto fields =
            TRY(ask(fmt::format("detach {} {}", protocol::encode_text(program), protocol::encode_text(command_line)),
                    after(kStartTimeout)));
        if (fields.size() == 2 && fields[0] == "ok") {
            if (auto id = protocol::parse_u32(fields[1]))
                return *id;
        }
        return error_from(fields);
    }

private:
    fs::path m_prefix_root;
    int m_input;
    std::shared_ptr<Answers> m_answers;
    std::mutex m_write_mutex;
    std::uint64_t m_last_request = 0;
    std::atomic<bool> m_late = false;  // it missed a deadline
};

std::mutex g_shared_mutex;
std::shared_ptr<Client> g_shared;

}  // namespace

Result<std::unique_ptr<Client>> Client::start(const fs::path& wine, const fs::path& helper, const fs::path& prefix_root)
{
    int to_helper[2];
    int from_helper[2];
    if (::pipe2(to_helper, O_CLOEXEC) != 0)
        return Error::from_errno(errno);
    if (::pipe2(from_helper, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(to_helper[0]);
        ::close(to_helper[1]);
        return Error::from_errno(error);
    }
    // A helper that dies must not end this process through a write to its pipe.
    ::signal(SIGPIPE, SIG_IGN);

    // The helper (and a wineserver that its wine starts) gets the two pipes and a null
    // device, and none of this process's other descriptors: a socket held by a daemon
    // would keep a client of ours waiting for an end that never comes.
    ChildSpawn child;
    posix_spawn_file_actions_adddup2(child.actions(), to_helper[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(child.actions(), from_helper[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(child.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A process group of its own: a terminal's Ctrl+C for the product does not cut the
    // helper in the middle of a run.
    child.new_process_group();

    std::string wine_text = wine.string();
    std::string helper_text = helper.string();
    std::vector<char*> argv = {wine_text.data(), helper_text.data(), nullptr};
    auto environment = wine_environment::for_prefix(prefix_root);
    auto environment_pointers = c_string_pointers(environment);

    auto spawned = child.spawn(wine_text.c_str(), argv.data(), environment_pointers.data());
    ::close(to_helper[0]);
    ::close(from_helper[1]);
    if (spawned.is_error()) {
        ::close(to_helper[1]);
        ::close(from_helper[0]);
        return spawned.error();
    }
    pid_t pid = spawned.value();

    auto answers = std::make_shared<Answers>();
    std::thread(read_answers, from_helper[0], pid, answers).detach();
    auto client = std::make_unique<PipeClient>(prefix_root, to_helper[1], answers);
    if (auto greeted = client->greet(); greeted.is_error())
        return Error("The Windows helper did not answer.");
    return std::unique_ptr<Client>(std::move(client));
}

fs::path helper_program()
{
    if (const char* explicit_path = std::getenv("VELK_WIN32_HELPER"); explicit_path && *explicit_path)
        return explicit_path;
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return executable.parent_path() / "velk-win32-helper.exe";
}

namespace {

// A helper that does not answer its greeting most often meets a prefix that Wine left
// without a system file or its own registry keys: Wine is asked to update the prefix, once
// per prefix in a process, so a prefix beyond repair costs that wait only once. Answers
// whether it was asked; only the helper's next greeting tells whether that helped (wineboot
// itself may fail to start for the very file that Wine copies back meanwhile).
// REQUIRES: g_shared_mutex held.
bool update_prefix_once(const fs::path& prefix_root)
{
    static std::set<fs::path> tried;
    if (!tried.insert(prefix_root).second)
        return false;
    notices::post(fmt::format("The Windows helper did not answer; updating the Wine prefix {} (wineboot -u)",
                              prefix_root.string()));
    if (auto updated = wine_runtime::update_prefix(prefix_root); updated.is_error())
        notices::post(updated.error().message());
    return true;
}

}  // namespace

Result<std::shared_ptr<Client>> shared_client(const fs::path& prefix_root)
{
    std::lock_guard lock(g_shared_mutex);
    if (g_shared && g_shared->alive() && g_shared->prefix_root() == prefix_root)
        return g_shared;
    g_shared.reset();
    fs::path helper = helper_program();
    std::error_code error;
    if (!fs::is_regular_file(helper, error))
        return Error(fmt::format("The Windows helper {} is missing.", helper.string()));
    auto wine = wine_runtime::find_wine();
    if (!wine)
        return Error("wine is not installed.");
    auto client = Client::start(*wine, helper, prefix_root);
    if (client.is_error() && update_prefix_once(prefix_root))
        client = Client::start(*wine, helper, prefix_root);
    g_shared = TRY(std::move(client));
    return g_shared;
}

bool missed_deadline_lately(const fs::path& prefix_root)
{
    std::lock_guard lock(g_late_mutex);
    auto found = g_late_at.find(prefix_root);
    return found != g_late_at.end() && std::chrono::steady_clock::now() - found->second < kLateMemory;
}

std::shared_ptr<Client> running_client(const fs::path& prefix_root)
{
    std::lock_guard lock(g_shared_mutex);
    if (g_shared && g_shared->alive() && g_shared->prefix_root() == prefix_root)
        return g_shared;
    return nullptr;
}

void stop_shared_client()
{
    std::lock_guard lock(g_shared_mutex);
    g_shared.reset();
}

}  // namespace velk::platform::win32_helper
