#include "platform/registry.h"

namespace velk::platform::registry {

std::string error_text(std::uint32_t code)
{
    // The messages Windows gives for the codes the registry calls answer, so that log
    // lines read the same on every platform.
    const char* message = nullptr;
    switch (code) {
    case 0:
        message = "The operation completed successfully.";
        break;
    case 2:
        message = "The system cannot find the file specified.";
        break;
    case 5:
        message = "Access is denied.";
        break;
    case 6:
        message = "The handle is invalid.";
        break;
    case 87:
        message = "The parameter is incorrect.";
        break;
    case 161:
        message = "The specified path is invalid.";
        break;
    case 222:
        message = "The file type being saved or retrieved has been blocked.";
        break;
    case 234:
        message = "More data is available.";
        break;
    default:
        message = "Unknown error";
        break;
    }
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velk::platform::registry
