// The web app's files inside the executable: the RCDATA resources that
// cmake/VelkWindowsResources.cmake lists, found by their path in the web app's folder.
// The data stays mapped with the executable; any thread may look up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::app::webview2 {

class UiResources {
public:
    // Reads the index of the executable's own resources. Without one (a build without the
    // web app) every lookup answers nullopt.
    static UiResources load();

    // The bytes of the file at path ("index.html", "assets/index.js"; no leading "/"), or
    // nullopt when the web app has no such file.
    std::optional<std::string_view> find(std::string_view path) const;

    std::size_t size() const { return m_numbers.size(); }

private:
    std::unordered_map<std::string, int> m_numbers;
};

}  // namespace velk::app::webview2
