// Child processes started the Windows way: CreateProcessW with an exact command line, so
// that the child reads back exactly the arguments that were quoted for it, and the full
// 32-bit exit code from GetExitCodeProcess. The child's standard handles are the null
// device and it inherits no other handle. Windows only; any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace velk::platform::process_win32 {

// A started child: its process id, a handle to wait on, and the job that holds it and every
// program it starts (both null for a detached child).
struct Started {
    std::uint32_t id = 0;
    void* handle = nullptr;
    void* job = nullptr;
};

// A failed Windows call: its error code and the system's text for it.
struct Failure {
    std::uint32_t code = 0;
    std::string message;
};

// Starts program (a Windows path) with command_line (UTF-8; the whole line, program name
// first, exactly as the child receives it). detached: in no console of its own and never
// waited for (the handle is closed at once). A child that is waited for runs in a job of its
// own, with everything it starts: end_job ends them all, and so does the end of this process
// while the child runs (the job is killed when its last handle closes). Answers false and
// sets failure when CreateProcessW fails.
bool start(const std::string& program, const std::string& command_line, bool detached, Started& started,
           Failure& failure);

// What a program run by run_captured printed and how it ended.
struct CapturedRun {
    std::uint32_t exit_code = 0;
    std::string standard_output;
};

// Runs command_line (UTF-8; the program is found as CreateProcessW finds a program named
// only in the command line, through the search path) without a console window
// (CREATE_NO_WINDOW), its standard input and standard error on the null device, its standard
// output read through a pipe, and waits for it to end. Answers false and sets failure when
// the program cannot be started.
bool run_captured(const std::string& command_line, CapturedRun& run, Failure& failure);

// Blocks until the child of handle ends, closes the handle and answers its exit code.
// REQUIRES: handle came from a start that was not detached; called once.
std::uint32_t wait_for_exit(void* handle);

// Ends every process of the job at once, each with exit_code. Answers false and sets failure
// when the system refuses.
bool end_job(void* job, std::uint32_t exit_code, Failure& failure);

// Closes the job of a child that has ended on its own. Programs it left running (an
// application an installer started at its end) go on. REQUIRES: called once per job.
void release_job(void* job);

// The text FormatMessageW gives for a Windows error code, in UTF-8, without a line end.
std::string error_message(std::uint32_t code);

}  // namespace velk::platform::process_win32
