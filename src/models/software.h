// Software, JsonConf and NameConf: what an offline package (install.json) or the installer's
// own file name says this run installs. Plain values; any thread may copy them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velk::models {

// One application entry of install.json.
struct Software {
    std::int32_t id = 0;
    std::string name;
    std::string version;
    std::string package;  // a path relative to the work folder, or a web address
    std::string logo;  // a path relative to the work folder
    std::map<std::string, std::string> introduce;  // language code -> description
};

// install.json as a whole.
struct JsonConf {
    std::string version;
    std::vector<Software> softwares;
};

// The product, release and solution ids read from the installer's file name.
struct NameConf {
    std::optional<std::int32_t> product_id;
    std::optional<std::int32_t> release_id;
    std::optional<std::int32_t> solution_id;
};

}  // namespace velk::models
