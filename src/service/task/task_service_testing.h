// The tests' seam of service::task_service: session threads are detached, and the product
// ends with them still running; a test that ends the objects a session was given (the
// context, the events, the steps, the Windows side) first waits here until no session
// thread uses them any more. Tests only; the product never calls it.
#pragma once

#include <chrono>

namespace velk::service::task_service {

// Waits until no session thread runs any more, at most timeout; true when none does. A
// session thread ends after its outcome, once it holds no lock and uses nothing it was
// given again. Any thread may call.
bool wait_for_session_threads_to_end(std::chrono::milliseconds timeout);

}  // namespace velk::service::task_service
