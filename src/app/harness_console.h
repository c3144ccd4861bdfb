// The console relay: keeps the harness from blocking on its own standard output.
//
// The console log writes to the C stream stdout from whichever thread logs, under the log's
// lock. When standard output is a pipe or a terminal nobody reads, the write blocks once the
// buffer is full, and with it every command that logs. While the relay is installed, stdout
// is a pipe of the harness's own that one thread empties at once into a bounded buffer, and
// another thread copies that buffer to file descriptor 1 at the pace its reader allows; what
// does not fit is dropped and a line says how much. What started programs inherit stays the
// real output (on Linux descriptor 1 is left alone; on Windows descriptor 1 of the C runtime
// moves to the pipe and the process's standard output handle stays), and output that is a
// regular file, which cannot block, gets no relay. Write to stdout, not to std::cout (which
// keeps writing to descriptor 1 directly on Linux).
//
// The relay lives until the process ends. install_console_relay() is meant for the start of
// main(), before any other thread; flush_console_relay() may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace velk::app {

// Bytes held for a slow reader before output is dropped.
inline constexpr std::size_t kConsoleRelayBufferBytes = 1024 * 1024;

// Installs the relay when standard output is not a regular file. False when there was
// nothing to do or the pipe could not be made; the output then stays as it was.
bool install_console_relay();

// Flushes stdout and waits, at most `limit`, until everything written so far
// has been handed to the real output. No effect without a relay.
void flush_console_relay(std::chrono::milliseconds limit);

}  // namespace velk::app
