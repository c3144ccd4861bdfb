// What each implementation of system_info answers from the system itself, beneath the parts
// that every platform shares (the harness's override of the executable path, the tests'
// override of the known folder). Any thread may call.
#pragma once

#include <string>

#include "base/result.h"

namespace velk::platform::system_info {

// The running executable's full path in Windows form, as the system tells it.
Result<std::string> running_executable_path();

// The roaming application-data folder as the system's known-folder service reports it.
Result<std::string> system_roaming_app_data_known_folder();

}  // namespace velk::platform::system_info
