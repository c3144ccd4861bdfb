// Child processes: installers that the install session waits for, and applications that
// are started and left to run on their own.
//
// Programs are named by Windows-form paths. A Windows program gets the Windows command line
// of its arguments (windows_command_line::build) through CreateProcessW, so it reads back
// exactly those arguments, and its full 32-bit exit code is seen. On Windows that is every
// program; on Linux a file that begins with the bytes "MZ" is started by the Windows-side
// helper in the Wine prefix (made first when it is not ready, see prepare_windows_side), and
// any other file is executed directly with the arguments as separate strings, never through
// a shell. Children get the null device as standard streams when they are Windows programs,
// this process's standard streams otherwise, and no other handle of this process. Start
// failures are Errors with the system's display text ("... (os error N)").
// Any thread may start processes; a ChildProcess belongs to the thread that waits for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velk::platform::process {

// How a child ended: by exiting with a code, or killed by a signal (never both).
struct ExitStatus {
    std::optional<std::uint32_t> code;
    std::optional<int> signal;

    bool success() const { return code && *code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// What preparing the Windows side is about to do, told before it starts: the making of the
// Wine prefix (Linux only; Windows has nothing to prepare).
struct PrefixMaking {
    std::string prefix;  // the prefix folder
    // What is wrong with a prefix of ours that is made again ("its creation did not
    // finish"); nullopt for a new prefix.
    std::optional<std::string> again_because;
};

// A started child that has not been waited for yet. Not copyable. Destroying one that was
// never waited for leaves the child running and releases it in the background when it ends,
// so nothing of it remains in this process.
class ChildProcess {
public:
    // What the implementation keeps of a started child (a process id or handle, how to wait).
    class Running;
    explicit ChildProcess(std::unique_ptr<Running> running);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The operating system's process id (the Windows process id for a Windows program).
    std::uint32_t id() const;

    // Blocks without a time limit until the child ends. Errors: the system's text when
    // waiting fails. REQUIRES: called at most once.
    Result<ExitStatus> wait();

private:
    std::unique_ptr<Running> m_running;  // null once moved from
};

// Ends the child with this id (ChildProcess::id() of a start() that has not been waited
// for) and every program it started: a Windows program with its whole job (on Linux: on the
// Windows side), any other with its process group (it is started as the leader of one). Its wait then
// answers how it ended. Success also when no such child runs any more. Errors: the system's
// text when it refused. Any thread may call.
Result<void> end_child(std::uint32_t id);

// Starts program with arguments; the child inherits the environment, the current folder
// and the standard streams, and leads a process group of its own. Errors: the system's text when the program cannot be started
// (missing, not executable, access denied, wine not on PATH).
Result<ChildProcess> start(std::string_view program, const std::vector<std::string>& arguments);

// Starts program with arguments in a session of its own (a Windows program: with
// DETACHED_PROCESS, no console), with its standard streams on the null device and none of
// this process's other handles. It is never waited for and
// never becomes a zombie of this process. Answers its process id. Errors as start().
Result<std::uint32_t> start_detached(std::string_view program, const std::vector<std::string>& arguments);

// True when the host file begins with the bytes "MZ" (a Windows program).
bool is_windows_program(const std::filesystem::path& host_path);

// True when program (Windows-form) is a Windows program and the current Wine prefix has to
// be made first (always false on Windows) (none yet, or one of ours that is half-made or damaged), so that starting it
// begins with making the prefix (seconds to a minute).
bool needs_windows_side_preparation(std::string_view program);

// Makes the current Wine prefix ready when it is not (told to on_making before it starts), so
// that Windows programs can run in it; on Windows there is nothing to do and it succeeds. Errors: "Cannot run
// the Windows program ...: wine is not installed."; a broken prefix of the user's, named
// with what to do; the making's error.
Result<void> prepare_windows_side(std::string_view program,
                                  const std::function<void(const PrefixMaking&)>& on_making = {});

}  // namespace velk::platform::process
