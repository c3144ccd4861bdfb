// Whether a Windows test program runs under Wine, for the few cases where Wine is known to
// differ from Windows (each such case says how). Always false on Linux, where Wine runs
// Windows programs but the test program itself is native.
#pragma once

namespace velk::testing {

bool running_under_wine();

}  // namespace velk::testing
