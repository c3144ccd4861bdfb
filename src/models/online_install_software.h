// OnlineInstallSoftware: one application of an online install session, as the page sends
// it from the cloud catalogue. A plain value; any thread may copy it.
#pragma once

#include <cstdint>
#include <string>

namespace velk::models {

struct OnlineInstallSoftware {
    std::int32_t id = 0;
    std::string logo;  // image address, used unchanged as the progress item's logo
    std::string name;  // names the download folder and some installers' target folder
    std::string version;  // names the download folder
    std::string package;  // web address of the package

    bool operator==(const OnlineInstallSoftware&) const = default;
};

}  // namespace velk::models
