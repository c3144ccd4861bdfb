// Child processes started the Windows way: CreateProcessW with an exact command line, so
// that the child reads back exactly the arguments that were quoted for it, and the full
// 32-bit exit code from GetExitCodeProcess. The child's standard handles are the null
// device and it inherits no other handle. Windows only; any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace velk::platform::process_win32 {

// A started child: its process id and a handle to wait on (0 for a detached child).
struct Started {
    std::uint32_t id = 0;
    void* handle = nullptr;
};

// A failed Windows call: its error code and the system's text for it.
struct Failure {
    std::uint32_t code = 0;
    std::string message;
};

// Starts program (a Windows path) with command_line (UTF-8; the whole line, program name
// first, exactly as the child receives it). detached: in no console of its own and never
// waited for (the handle is closed at once). Answers false and sets failure when
// CreateProcessW fails.
bool start(const std::string& program, const std::string& command_line, bool detached, Started& started,
           Failure& failure);

// Blocks until the child of handle ends, closes the handle and answers its exit code.
// REQUIRES: handle came from a start that was not detached; called once.
std::uint32_t wait_for_exit(void* handle);

// The text FormatMessageW gives for a Windows error code, in UTF-8, without a line end.
std::string error_message(std::uint32_t code);

}  // namespace velk::platform::process_win32
