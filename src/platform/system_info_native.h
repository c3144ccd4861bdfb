// What each implementation of system_info answers from the system itself, beneath the parts
// that every platform shares (the harness's override of the executable path). Any thread may
// call.
#pragma once

#include <string>

#include "base/result.h"

namespace velk::platform::system_info {

// The running executable's full path in Windows form, as the system tells it.
Result<std::string> running_executable_path();

}  // namespace velk::platform::system_info
