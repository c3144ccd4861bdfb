// The content types the shells and the image protocol send, by the ending of a path: one
// table, so a file served as part of the web app and as a logo never gets two answers.
#pragma once

#include <optional>
#include <string_view>

namespace velk::utils::content_types {

// The type of a file whose path ends (case-sensitively) in one of the known endings.
std::optional<std::string_view> of(std::string_view path);

// The same, for the image endings only: what a logo may be.
std::optional<std::string_view> of_image(std::string_view path);

}  // namespace velk::utils::content_types
