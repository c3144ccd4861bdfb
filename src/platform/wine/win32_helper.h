// The Linux client of velk-win32-helper.exe, the Windows-side helper that runs under wine in
// the prefix and answers what only the Windows side knows exactly: a program started with
// an exact command line and its full 32-bit exit code, a detached start, and the registry
// as the prefix's running wineserver holds it. The protocol is in docs/win32-helper.md.
//
// One helper process serves many requests (each answer comes back by its request number),
// so a registry read costs a pipe round trip instead of a wine start. It lives until the
// client is destroyed or its input ends: the helper reads the end of its input as "quit",
// so it also ends when this process dies. While it lives, the prefix's wineserver stays up.
// Thread-safe: any thread may send requests, concurrently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velk::platform::win32_helper {

// One registry value of a key, as the Windows side read it.
struct KeyValue {
    std::string name;  // UTF-8
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// A key read: the Windows error code (0, or 2 when the key does not exist) and its values.
struct KeyRead {
    std::uint32_t code = 0;
    std::vector<KeyValue> values;
};

// A program started and waited for on the Windows side.
class Run {
public:
    virtual ~Run() = default;
    // The Windows process id.
    virtual std::uint32_t id() const = 0;
    // Blocks until the program ends; answers its full 32-bit exit code. Errors: the helper
    // ended before the program did. REQUIRES: called at most once.
    virtual Result<std::uint32_t> wait() = 0;
};

class Client {
public:
    // Starts `wine <helper>` for the prefix and waits for its greeting. Errors: the system's
    // text when wine cannot be started; "The Windows helper did not answer." when it ends or
    // stays silent instead.
    static Result<std::unique_ptr<Client>> start(const std::filesystem::path& wine, const std::filesystem::path& helper,
                                                 const std::filesystem::path& prefix_root);
    virtual ~Client() = default;

    virtual const std::filesystem::path& prefix_root() const = 0;
    // False once the helper has ended; every request then fails.
    virtual bool alive() const = 0;

    // The values of root ("HKLM", "HKU", "HKCU") \ path, backslash-separated.
    virtual Result<KeyRead> read_key(const std::string& root, const std::string& path) = 0;
    // Every request has a deadline (a key read 5 s, a start 60 s; the wait for a program's end
    // none). A helper that misses one answers "The Windows helper did not answer in time.",
    // counts as no longer alive, and is replaced by shared_client.

    // Starts program (Windows path) with the exact command_line and waits until it started.
    // Errors: "<Windows message> (os error <code>)" when CreateProcessW failed.
    virtual Result<std::unique_ptr<Run>> run(const std::string& program, const std::string& command_line) = 0;
    // Starts program detached; answers its Windows process id. Errors as run().
    virtual Result<std::uint32_t> detach(const std::string& program, const std::string& command_line) = 0;
    // Ends the program that run() started with this Windows process id, and every program it
    // started, at once (its wait then answers 1067). Success also when it has already ended.
    // Errors: "<Windows message> (os error <code>)" when the system refused.
    virtual Result<void> end(std::uint32_t process_id) = 0;
};

// The file of the helper program: $VELK_WIN32_HELPER when set, else velk-win32-helper.exe
// beside this process's executable.
std::filesystem::path helper_program();

// The process's helper for prefix_root: the running one, or a new one started with the
// `wine` on PATH (a helper of another prefix, or one that has ended, is replaced).
// Errors: the helper's file is missing; Client::start's errors.
Result<std::shared_ptr<Client>> shared_client(const std::filesystem::path& prefix_root);

// The process's helper when one runs for prefix_root now, without starting one.
std::shared_ptr<Client> running_client(const std::filesystem::path& prefix_root);

// True when a helper of prefix_root missed the deadline of a request in the last minute (it
// was stuck and has been replaced): a new one would likely be stuck on the same wineserver.
bool missed_deadline_lately(const std::filesystem::path& prefix_root);

}  // namespace velk::platform::win32_helper
