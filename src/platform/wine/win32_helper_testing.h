// The tests' seam of win32_helper: ending the process's helper, so that a test (or a
// benchmark) can end its prefix's wineserver, or start from a process without a helper.
// Tests and benchmarks only; the product never calls it. Any thread may call.
#pragma once

namespace velk::platform::win32_helper {

// Ends the process's helper, if any; the next shared_client starts a new one.
void stop_shared_client();

}  // namespace velk::platform::win32_helper
