// Strict reading of JSON from outside (install.json, config.json, command arguments):
// a duplicate key, a byte-order mark or a wrongly typed value is an error whose text says
// what was found and what was expected. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velk::utils::json {

using Json = nlohmann::json;
// An object that keeps its members in insertion order, for answers whose order matters.
using OrderedJson = nlohmann::ordered_json;

// The one JSON value the whole text holds. Errors: not JSON, a duplicate key in one object,
// a leading byte-order mark, or anything but blanks after the value (a NUL byte included).
Result<Json> parse_strict(std::string_view text);

// "integer `5`", "string \"x\"", "null", "a map", ... as error texts describe values.
std::string describe(const Json& value);

Result<std::string> expect_string(const Json& value);
Result<std::int32_t> expect_int32(const Json& value);
Result<bool> expect_bool(const Json& value);
Result<std::vector<std::int32_t>> expect_int32_array(const Json& value);

// The member, or nullptr when the object lacks it. REQUIRES: object.is_object()
const Json* find_member(const Json& object, std::string_view key);

// Prefixes an error with the key it belongs to: "softwares: invalid type: ...".
Error in_field(std::string_view key, const Error& error);

}  // namespace velk::utils::json
