// The tests' seam of utils::http: the process-wide reporting values of downloads (the last
// percentage reported and whether a download of unknown size has reported) start at 0 and
// false once per process, so each test that checks reports puts them back first. Tests
// only; the product never calls it. Any thread may call, while no download runs.
#pragma once

namespace velk::utils::http {

// Puts the two process-wide reporting values back to their start (0, false), as at the
// start of a process.
void reset_progress_marks_for_testing();

}  // namespace velk::utils::http
